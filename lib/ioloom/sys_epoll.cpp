#include "lib/ioloom/sys_epoll.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "lib/ioloom/errors.h"

namespace ioloom {

int EpollCreate(base::Error* err) {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) *err = ErrnoError(errno);
  return fd;
}

base::Error EpollCtl(int epfd, int op, int fd, epoll_event* event) {
  if (::epoll_ctl(epfd, op, fd, event) != 0) return ErrnoError(errno);
  return nullptr;
}

int EpollWait(int epfd, std::span<epoll_event> events, int msec, base::Error* err) {
  int n = ::epoll_wait(epfd, events.data(), static_cast<int>(events.size()), msec);
  if (n < 0) *err = ErrnoError(errno);
  return n;
}

namespace {

// The poller's own socket reads and writes. Descriptors here are non-blocking and no thread
// is ever cancelled, so the C library's cancellation bracket around recv and send is skipped.
// Under the thread sanitizer the library calls stay: it learns the order of socket
// hand-offs between threads from them.
#if defined(__SANITIZE_THREAD__)
ssize_t sockRecv(int fd, void* buf, size_t len) { return ::recv(fd, buf, len, 0); }
ssize_t sockSend(int fd, const void* buf, size_t len) { return ::send(fd, buf, len, MSG_NOSIGNAL); }
#else
ssize_t sockRecv(int fd, void* buf, size_t len) {
  return ::syscall(SYS_recvfrom, fd, buf, len, 0, nullptr, nullptr);
}
ssize_t sockSend(int fd, const void* buf, size_t len) {
  return ::syscall(SYS_sendto, fd, buf, len, MSG_NOSIGNAL, nullptr, 0);
}
#endif

template <class Slices>
int fillIovecs(const Slices& bs, std::span<iovec> ivs) {
  constexpr int64_t maxTotal = INT_MAX;
  int64_t total = 0;
  int n = 0;
  for (const auto& b : bs) {
    if (b.empty()) continue;
    if (n >= static_cast<int>(ivs.size())) break;
    int64_t l = static_cast<int64_t>(b.size());
    bool last = total + l >= maxTotal;
    if (last) l = maxTotal - total;
    ivs[n].iov_base = const_cast<char*>(b.data());
    ivs[n].iov_len = static_cast<size_t>(l);
    ++n;
    total += l;
    if (last) break;
  }
  return n;
}

}  // namespace

int iovecs(std::span<const std::span<char>> bs, std::span<iovec> ivs) { return fillIovecs(bs, ivs); }
int iovecs(std::span<const std::string_view> bs, std::span<iovec> ivs) {
  return fillIovecs(bs, ivs);
}

void resetIovecs(std::span<std::span<char>> bs, std::span<iovec> ivs, int n) {
  for (auto& b : bs) b = {};
  for (int i = 0; i < n; ++i) ivs[i] = iovec{};
}
void resetIovecs(std::span<std::string_view> bs, std::span<iovec> ivs, int n) {
  for (auto& b : bs) b = {};
  for (int i = 0; i < n; ++i) ivs[i] = iovec{};
}

IoCount readv(int fd, std::span<std::span<char>> bs, std::span<iovec> ivs) {
  int iovLen = iovecs(std::span<const std::span<char>>(bs.data(), bs.size()), ivs);
  if (iovLen == 0) return {};
  ssize_t r;
  if (iovLen == 1) {
    // One buffer (the common case): recv skips the vector import and the file layer; a
    // descriptor that is no socket is read the plain way.
    r = sockRecv(fd, ivs[0].iov_base, ivs[0].iov_len);
    if (r < 0 && errno == ENOTSOCK) r = ::read(fd, ivs[0].iov_base, ivs[0].iov_len);
  } else {
    r = ::readv(fd, ivs.data(), iovLen);
  }
  int e = r < 0 ? errno : 0;
  resetIovecs(bs, ivs, iovLen);
  if (r < 0) return {-1, ErrnoError(e)};
  return {static_cast<int>(r), nullptr};
}

IoCount sendmsg(int fd, std::span<std::string_view> bs, std::span<iovec> ivs) {
  int iovLen = iovecs(std::span<const std::string_view>(bs.data(), bs.size()), ivs);
  if (iovLen == 0) return {};
  ssize_t r;
  if (iovLen == 1) {
    // One block: send takes no message header or vector to import, with the same result.
    r = sockSend(fd, ivs[0].iov_base, ivs[0].iov_len);
  } else {
    msghdr msg{};
    msg.msg_iov = ivs.data();
    msg.msg_iovlen = static_cast<size_t>(iovLen);
    r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  }
  int e = r < 0 ? errno : 0;
  resetIovecs(bs, ivs, iovLen);
  if (r < 0) return {-1, ErrnoError(e)};
  return {static_cast<int>(r), nullptr};
}

IoCount ioread(int fd, std::span<std::span<char>> bs, std::span<iovec> ivs) {
  bool any = false;
  for (auto& b : bs) any = any || !b.empty();
  if (!any) return {};
  IoCount r = readv(fd, bs, ivs);
  if (r.err == nullptr && r.n == 0) return {0, ErrEOF()};
  int no = ErrnoOf(r.err);
  if (no == EINTR || no == EAGAIN) return {0, nullptr};
  return r;
}

IoCount iosend(int fd, std::span<std::string_view> bs, std::span<iovec> ivs) {
  IoCount r = sendmsg(fd, bs, ivs);
  if (ErrnoOf(r.err) == EAGAIN) return {0, nullptr};
  return r;
}

base::Error setTCPNoDelay(int fd, bool b) {
  int v = b ? 1 : 0;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return ErrnoError(errno);
  return nullptr;
}

base::Error setNonblock(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return ErrnoError(errno);
  return nullptr;
}

}  // namespace ioloom
