/*
 * Carries bytes over a non-blocking socket while its callers see blocking calls: Read and Write
 * try the system call first and go to Wait, which polls, only on EAGAIN. Deadlines are absolute
 * nanoseconds in atomics, 0 for none, read afresh on each turn of a loop. Close and the setters
 * change that shared state first and then write a byte to a pipe that Wait also polls, so a
 * blocked thread looks at the state again. The descriptors stay open until the destructor.
 */
#include "lib/tamber/pkg/network/standard/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::network::standard {

namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Error SysError(const char* op, int no) { return base::MakeError<OpError>(op, no); }

int64_t DeadlineNanos(const base::Time& t) { return t.IsZero() ? 0 : t.UnixNano(); }

// The deadline d from now on the clock of NowNanos; 0 for none.
int64_t TimeoutNanos(base::Duration d) {
  if (d.Nanoseconds() <= 0) return 0;
  int64_t at;
  // A d too large for the clock's range saturates to INT64_MAX, where a wrapped sum would be
  // negative and count as already past.
  return __builtin_add_overflow(NowNanos(), d.Nanoseconds(), &at) ? INT64_MAX : at;
}

}  // namespace

std::string SockaddrText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  if (ss.ss_family == AF_UNIX) {
    return reinterpret_cast<const sockaddr_un*>(&ss)->sun_path;
  }
  return "";
}

std::string OpError::Message() const {
  char buf[128];
  return op_ + ": " + strerror_r(no_, buf, sizeof buf);
}

int ErrnoOf(const base::Error& err) {
  const OpError* op = base::As<OpError>(err);
  return op != nullptr ? op->no() : 0;
}

bool IsTimeout(const base::Error& err) { return base::As<TimeoutError>(err) != nullptr; }

const base::Error& ErrDeadlineExceeded() {
  static const base::Error* err = new base::Error(base::MakeError<TimeoutError>());
  return *err;
}

StreamSocket::StreamSocket(int fd, std::shared_ptr<const Addr> local,
                           std::shared_ptr<const Addr> remote)
    : fd_(fd), local_(std::move(local)), remote_(std::move(remote)) {
  // Both ends must not block: Wait reads until the pipe is empty, and a setter must not hang on a
  // full one. Without a pipe, Wait polls the socket alone.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

// The pipe becomes this object's, closed by the destructor; its read end must be non-blocking
// already, or the draining loop in Wait would hang.
StreamSocket::StreamSocket(int fd, const int (&wake)[2], std::shared_ptr<const Addr> local,
                           std::shared_ptr<const Addr> remote)
    : fd_(fd), wake_{wake[0], wake[1]}, local_(std::move(local)), remote_(std::move(remote)) {
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

// The descriptor is closed here and not in Close, since a thread still in read or send could
// otherwise hit a number the system had given to another file.
StreamSocket::~StreamSocket() {
  ::close(fd_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

base::Error StreamSocket::Wait(short events, const std::atomic<int64_t>& deadline) {
  // Counted before the deadline is read: a setter that finds no waiter stored its deadline
  // before this thread reads it.
  waiters_.fetch_add(1);
  struct leave {
    std::atomic<int>& n;
    ~leave() { n.fetch_sub(1); }
  } left{waiters_};
  for (;;) {
    if (closed_.load()) return common::errors::ErrClosedHere;
    int64_t d = deadline.load();
    int timeout = -1;
    if (d != 0) {
      int64_t left = d - NowNanos();
      if (left <= 0) return ErrDeadlineExceeded();
      // Rounded up to whole milliseconds: 1 ns left gives 1, where 0 would make poll spin until
      // the deadline. The cap keeps the value within int; a longer wait just takes another turn.
      timeout = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 1 << 30));
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR) return SysError("poll", errno);
    if (r > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // Also true for a hang-up or an error, which the caller's next system call then reports.
    if (r > 0 && fds[0].revents != 0) return nullptr;
  }
}

base::IoResult StreamSocket::Read(char* p, size_t n) {
  for (;;) {
    if (closed_.load()) return {0, common::errors::ErrClosedHere};
    // A deadline that has passed fails the read before the system call, as it always does.
    int64_t d = readDeadline_.load();
    if (d != 0 && d <= NowNanos()) return {0, ErrDeadlineExceeded()};
    ssize_t r = ::read(fd_, p, n);
    if (r > 0) return {static_cast<size_t>(r), nullptr};
    if (r == 0) return {0, base::ErrEOF};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {0, SysError("read", errno)};
    base::Error err = Wait(POLLIN, readDeadline_);
    if (err) return {0, err};
  }
}

base::IoResult StreamSocket::Write(const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (closed_.load()) return {done, common::errors::ErrClosedHere};
    int64_t d = writeDeadline_.load();
    if (d != 0 && d <= NowNanos()) return {done, ErrDeadlineExceeded()};
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE. A
    // short send goes on from done: 4 of 10 bytes taken leaves p + 4 and 6 to send.
    ssize_t r = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
    if (r >= 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {done, SysError("write", errno)};
    base::Error err = Wait(POLLOUT, writeDeadline_);
    if (err) return {done, err};
  }
  return {done, nullptr};
}

base::Error StreamSocket::Close() {
  // Set before the shutdown and the wake-up, so a thread they rouse finds closed_ true; a second
  // Close gets ErrClosedHere.
  if (closed_.exchange(true)) return common::errors::ErrClosedHere;
  ::shutdown(fd_, SHUT_RDWR);
  wake();
  return nullptr;
}

void StreamSocket::wake() {
  if (waiters_.load() > 0 && wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

void StreamSocket::setDeadline(std::atomic<int64_t>& deadline, int64_t ns) {
  deadline.store(ns);
  wake();
}

base::Error StreamSocket::SetDeadline(base::Time t) {
  // The plain store comes first, so the one wake-up in setDeadline follows both.
  readDeadline_.store(DeadlineNanos(t));
  setDeadline(writeDeadline_, DeadlineNanos(t));
  return nullptr;
}

base::Error StreamSocket::SetReadDeadline(base::Time t) {
  setDeadline(readDeadline_, DeadlineNanos(t));
  return nullptr;
}

base::Error StreamSocket::SetWriteDeadline(base::Time t) {
  setDeadline(writeDeadline_, DeadlineNanos(t));
  return nullptr;
}

base::Error StreamSocket::SetReadTimeout(base::Duration d) {
  setDeadline(readDeadline_, TimeoutNanos(d));
  return nullptr;
}

base::Error StreamSocket::SetWriteTimeout(base::Duration d) {
  setDeadline(writeDeadline_, TimeoutNanos(d));
  return nullptr;
}

}  // namespace tamber::pkg::network::standard
