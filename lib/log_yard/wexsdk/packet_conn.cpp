#include "lib/log_yard/wexsdk/packet_conn.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "lib/base/errno_text.h"

namespace log_yard::wexsdk {

namespace {

std::atomic<uint64_t> dials{0};

bool setSendTimeout(int fd, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) timeout = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

std::string reason(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS ? "i/o timeout"
                                                                   : base::ErrnoText(err);
}

}  // namespace

base::Result<std::unique_ptr<PacketConn>> PacketConn::Dial(const std::string& path,
                                                           std::chrono::milliseconds timeout) {
  dials.fetch_add(1, std::memory_order_relaxed);
  auto fail = [&](int err) {
    return base::New("dial unixpacket " + path + ": connect: " + reason(err));
  };
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail(EINVAL);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  // A Unix-domain connect waits for room in the peer's backlog at most the send time-out.
  setSendTimeout(fd, timeout);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  return std::unique_ptr<PacketConn>(new PacketConn(fd, path));
}

uint64_t PacketConn::Dials() { return dials.load(std::memory_order_relaxed); }

PacketConn::~PacketConn() { ::close(fd_); }

base::Error PacketConn::Write(std::string_view packet, std::chrono::milliseconds timeout) {
  // A failure to set the deadline is ignored, as it would be for a deadline on any socket.
  setSendTimeout(fd_, timeout);
  ssize_t n;
  do {
    n = ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::New("write unixpacket ->" + path_ + ": " + reason(errno));
  // A packet goes whole or not at all; anything else is a failed packet, never a sent one.
  if (static_cast<size_t>(n) != packet.size()) {
    return base::New("write unixpacket ->" + path_ + ": short write");
  }
  return nullptr;
}

}  // namespace log_yard::wexsdk
