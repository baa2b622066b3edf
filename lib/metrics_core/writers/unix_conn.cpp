/*
 * Opens Unix-socket connections and does their reads and writes with deadlines on non-blocking
 * descriptors. DialUnix checks its input, connects within the timeout and wraps the descriptor in
 * a connection object that owns it. Reads and writes share one loop that tries the call first and
 * polls only when the kernel has no data or no room. Deadlines are absolute times, so an
 * interrupted or repeated wait does not extend them.
 */
#include "lib/metrics_core/writers/unix_conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"

namespace metrics_core::writers {
namespace {

using Clock = std::chrono::steady_clock;

base::Error ErrnoError(std::string_view op, const std::string& address, int errnum) {
  return base::New(base::Sprintf("%s unix %s: %s", op, address, base::ErrnoText(errnum)));
}

// Milliseconds left until the deadline for poll(): -1 without one, 0 once it has passed.
int MillisLeft(Clock::time_point deadline) {
  // A default-constructed time point means that no deadline was set, and poll then waits without
  // limit.
  if (deadline == Clock::time_point()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The cast cuts to whole milliseconds and the 1 rounds up again: 99.5 ms left gives 100. Less
  // than one full millisecond counts as passed.
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

class unixConn final : public connpool::Conn {
 public:
  unixConn(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  ~unixConn() override { Close(); }

  base::Result<size_t> Read(std::span<uint8_t> p) override {
    return io(POLLIN, readDeadline_, [&] { return ::recv(fd_, p.data(), p.size(), MSG_DONTWAIT); });
  }

  // One send call: on the packet networks one write is one message.
  base::Result<size_t> Write(std::span<const uint8_t> p) override {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    return io(POLLOUT, writeDeadline_,
              [&] { return ::send(fd_, p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
  }

  base::Error Close() override {
    // Setting fd_ to -1 makes a second Close, or the destructor after it, harmless: the number may
    // already belong to another open file. Later reads and writes fail in io.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return nullptr;
  }
  std::string LocalAddr() const override { return ""; }
  std::string RemoteAddr() const override { return address_; }
  base::Error SetReadDeadline(Deadline d) override {
    readDeadline_ = d;
    return nullptr;
  }
  base::Error SetWriteDeadline(Deadline d) override {
    writeDeadline_ = d;
    return nullptr;
  }

 private:
  // Runs op until it succeeds, fails for good or meets the deadline. A poll that reports readiness
  // only leads to another try, as op may still answer EAGAIN.
  template <class Op>
  base::Result<size_t> io(short events, Clock::time_point deadline, Op op) {
    if (fd_ < 0) return base::New("use of closed connection");
    for (;;) {
      ssize_t n = op();
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ErrnoError("write", address_, errno);
      int wait = MillisLeft(deadline);
      if (wait == 0) return base::New(base::Sprintf("write unix %s: i/o timeout", address_));
      pollfd pfd{fd_, events, 0};
      int rc = ::poll(&pfd, 1, wait);
      if (rc < 0 && errno != EINTR) return ErrnoError("poll", address_, errno);
      if (rc == 0 && MillisLeft(deadline) == 0) {
        return base::New(base::Sprintf("write unix %s: i/o timeout", address_));
      }
    }
  }

  int fd_;
  std::string address_;
  Clock::time_point readDeadline_{};
  Clock::time_point writeDeadline_{};
};

// Connects fd to sa within the deadline. The socket is non-blocking: a listener whose backlog
// is full answers EAGAIN at once (a stream socket may answer EINPROGRESS), and the connect is
// tried again until the deadline instead of sleeping in the kernel without end.
int ConnectBefore(int fd, const sockaddr_un& sa, Clock::time_point deadline) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
    int errnum = errno;
    if (errnum == EINTR) continue;
    if (errnum == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      int rc = ::poll(&pfd, 1, MillisLeft(deadline));
      if (rc == 0) return ETIMEDOUT;
      if (rc < 0) return errno == EINTR ? ETIMEDOUT : errno;
      // Writable only means that the connect has finished; SO_ERROR tells whether it worked, with
      // 0 for success.
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return errno;
      return soErr;
    }
    if (errnum != EAGAIN) return errnum;
    // No descriptor can signal a free place in the backlog, so the loop sleeps at most 5 ms
    // between tries, or less near the end: with 2.5 ms left it sleeps 3.
    int wait = std::min(MillisLeft(deadline), 5);
    if (wait <= 0) return ETIMEDOUT;
    ::poll(nullptr, 0, wait);
  }
}

}  // namespace

// Connect failures come back as DialError with their errno, which lets ConnectAgent recognise
// ENOENT; a bad network name, a bad address or a failed socket call gives a plain error.
base::Result<connpool::ConnPtr> DialUnix(const std::string& network, const std::string& address,
                                         base::Duration timeout) {
  int type = 0;
  if (network == "unixpacket") type = SOCK_SEQPACKET;
  else if (network == "unixgram") type = SOCK_DGRAM;
  else if (network == "unix") type = SOCK_STREAM;
  else return base::New(base::Sprintf("dial %s %s: unknown network %s", network, address, network));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because one byte must remain for the terminating
  // zero that the cleared struct supplies.
  if (address.size() >= sizeof(sa.sun_path)) {
    return base::New(base::Sprintf("dial %s %s: invalid address", network, address));
  }
  std::memcpy(sa.sun_path, address.data(), address.size());
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ErrnoError("socket", address, errno);
  const Clock::time_point deadline = Clock::now() + timeout.chrono();
  if (int errnum = ConnectBefore(fd, sa, deadline); errnum != 0) {
    ::close(fd);
    if (errnum == ETIMEDOUT) {
      return base::MakeError<DialError>(base::Sprintf("dial unix %s: i/o timeout", address), errnum);
    }
    return base::MakeError<DialError>(ErrnoError("dial", address, errnum).Message(), errnum);
  }
  // From here the connection object owns fd and closes it; on the failure path above it was closed
  // by hand.
  return connpool::ConnPtr(std::make_shared<unixConn>(fd, address));
}

}  // namespace metrics_core::writers
