/*
 * Wraps single read, write and close calls on a socket, plus the setsockopt calls that tune TCP. A
 * call that would block reports zero bytes and no error; other failures carry their errno. An
 * atomic count lets one Close reach the descriptor.
 */
#include "lib/ioloom/net_fd.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/fmt.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"

namespace ioloom {

base::Error SyscallError(const std::string& name, int no) {
  base::Error num = ErrnoError(no);
  return base::WrapWithMessage(num, name + ": " + num.Message());
}

netFD::netFD(int fd_, int family_, int sotype_, std::string network_)
    : fd(fd_), family(family_), sotype(sotype_), network(std::move(network_)) {
  isStream = sotype == SOCK_STREAM;
  // An empty datagram is a valid message, so a zero-byte read means end of input only for other
  // socket types.
  zeroReadIsEOF = sotype != SOCK_DGRAM && sotype != SOCK_RAW;
}

IoResult netFD::Read(char* p, int n) {
  ssize_t r = ::read(fd, p, static_cast<size_t>(n));
  if (r < 0) {
    if (errno == EAGAIN || errno == EINTR) return {0, nullptr};
    return {0, ErrnoError(errno)};
  }
  return {static_cast<int>(r), nullptr};
}

IoResult netFD::Write(const char* p, int n) {
  ssize_t r = ::write(fd, p, static_cast<size_t>(n));
  if (r < 0) {
    if (errno == EAGAIN) return {0, nullptr};
    return {0, ErrnoError(errno)};
  }
  return {static_cast<int>(r), nullptr};
}

base::Error netFD::Close() {
  // fetch_add returns the old count: the first caller sees 0, a second sees 1 and leaves, as the
  // kernel may have reused the number.
  if (closed.fetch_add(1) != 0) return nullptr;
  if (detaching.load() || fd <= 2) return nullptr;
  if (::close(fd) != 0) {
    base::Error err = ErrnoError(errno);
    logger().Warnf("IOLOOM: netFD[%d] close error: %s", fd, err.Message());
    return err;
  }
  return nullptr;
}

base::Error netFD::SetDeadline(base::Time) { return Exception(kErrUnsupported, "SetDeadline"); }
base::Error netFD::SetReadDeadline(base::Time) {
  return Exception(kErrUnsupported, "SetReadDeadline");
}
base::Error netFD::SetWriteDeadline(base::Time) {
  return Exception(kErrUnsupported, "SetWriteDeadline");
}

base::Error netFD::SetKeepAlive(int seconds) {
  // The prefix test passes "tcp", "tcp4" and "tcp6"; "unix" returns with the socket untouched.
  if (network.rfind("tcp", 0) != 0 || seconds <= 0) return nullptr;
  // With 30, the first probe follows 30 idle seconds, and unanswered probes repeat every 30.
  return ioloom::SetKeepAlive(fd, seconds, seconds);
}

base::Error SetKeepAlive(int fd, int idle, int interval) {
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    return SyscallError("setsockopt", errno);
  }
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
    return SyscallError("setsockopt", errno);
  }
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0) {
    return SyscallError("setsockopt", errno);
  }
  return nullptr;
}

base::Error LimitUnsentOutput(int fd) {
  int limit = kUnsentOutputLimit;
  // This also delays writability: epoll reports the socket writable only once its unsent bytes
  // fall below the limit.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit) != 0) {
    return SyscallError("setsockopt", errno);
  }
  return nullptr;
}

}  // namespace ioloom
