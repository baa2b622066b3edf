/*
 * Makes non-blocking sockets behave like blocking ones with a time limit. Dial resolves the name
 * and tries its addresses in order until connectOne succeeds; the resulting TcpConn owns the
 * descriptor and closes it when destroyed. Reads and writes go to the socket first and call wait
 * only when it is not ready. Connects and those waits share PollCancellable, whose callers turn
 * its failure results into errors.
 */
#include "lib/sys/hdfs/tcp_conn.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "lib/base/errno_text.h"
#include "lib/base/io.h"

namespace sys::hdfs {

namespace {

base::Error errnoError(const std::string& op, const std::string& address, const std::string& call, int err) {
  return base::New(op + " tcp " + address + ": " + call + base::ErrnoText(err));
}

base::Error errnoError(const std::string& op, const std::string& address, int err) {
  return errnoError(op, address, "", err);
}

// Fits a wait to what poll takes: less than a millisecond becomes 1, as 0 would make poll return
// at once and the loop spin until its deadline. The cap of one day keeps the value within an int;
// a longer wait goes round again.
int pollMs(base::Duration d) {
  int64_t ms = d.Milliseconds();
  if (ms <= 0) return 1;
  if (ms > 24 * 3600 * 1000) return 24 * 3600 * 1000;
  return static_cast<int>(ms);
}

base::Error cancelled(const std::string& op, const std::string& address, const base::Context& ctx) {
  return base::New(op + " tcp " + address + ": " + ctx.Err().Message());
}

// Connects fd to one resolved address within timeout.
base::Error connectOne(int fd, const addrinfo* ai, const std::string& address, base::Duration timeout,
                       const base::Context& ctx) {
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return nullptr;
  if (errno != EINPROGRESS) return errnoError("dial", address, "connect: ", errno);
  const int r = PollCancellable(fd, POLLOUT, timeout, ctx);
  if (r == -2) return cancelled("dial", address, ctx);
  if (r == 0) return base::New("dial tcp " + address + ": i/o timeout");
  if (r < 0) return errnoError("dial", address, errno);
  // Writable only means that the connect has ended; SO_ERROR tells how: 0 for success or, for
  // instance, ECONNREFUSED.
  int soerr = 0;
  socklen_t len = sizeof(soerr);
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
  if (soerr != 0) return errnoError("dial", address, "connect: ", soerr);
  return nullptr;
}

}  // namespace

int PollCancellable(int fd, short events, base::Duration timeout, const base::Context& ctx) {
  const bool cancellable = ctx.CanBeDone();
  // Fixed once, so that neither slices nor interrupted polls lengthen the wait.
  const auto end = std::chrono::steady_clock::now() + timeout.chrono();
  for (;;) {
    // Checked before the deadline and before polling: a ctx already done gives -2 even if fd is
    // ready.
    if (cancellable && ctx.IsDone()) return -2;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // With a cancellable ctx a 250 ms timeout is polled as about 100, 100 and 50 ms; otherwise in
    // one go.
    const base::Duration slice = cancellable ? std::min(base::Duration(left), kCancelSlice) : base::Duration(left);
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, pollMs(slice));
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  // The last colon, since an IPv6 host has its own: "[::1]:8020" gives "::1" and "8020".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return false;
  std::string h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = h;
  *port = address.substr(colon + 1);
  return true;
}

base::Result<std::unique_ptr<TcpConn>> TcpConn::Dial(const std::string& address, base::Duration timeout,
                                                     base::Duration io, base::Context ctx) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port)) return base::New("dial tcp " + address + ": missing port in address");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return base::New("dial tcp " + address + ": lookup " + host + ": " + gai_strerror(rc));
  base::Error last = base::New("dial tcp " + address + ": no address");
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = errnoError("dial", address, errno);
      continue;
    }
    last = connectOne(fd, ai, address, timeout, ctx);
    if (!last) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
      ::freeaddrinfo(res);
      // ctx is moved only here: after a failed attempt the next address still needs it.
      return std::unique_ptr<TcpConn>(new TcpConn(fd, address, io, std::move(ctx)));
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return last;
}

TcpConn::~TcpConn() { ::close(fd_); }

base::Error TcpConn::wait(short events) {
  // io_ limits one wait, not a whole WriteAll: each time the socket takes bytes and fills up
  // again, the limit starts anew.
  const int r = PollCancellable(fd_, events, io_, ctx_);
  if (r == -2) return cancelled(events == POLLIN ? "read" : "write", address_, ctx_);
  if (r == 0) return base::New(std::string(events == POLLIN ? "read" : "write") + " tcp " + address_ + ": i/o timeout");
  if (r < 0) return errnoError("poll", address_, errno);
  return nullptr;
}

base::Error TcpConn::ReadSome(uint8_t* p, size_t n, size_t* got) {
  *got = 0;
  for (;;) {
    // n must not be 0: recv would return 0, which the code below takes for the end of the stream.
    ssize_t r = ::recv(fd_, p, n, 0);
    if (r > 0) {
      *got = static_cast<size_t>(r);
      bytesRead_ += *got;
      return nullptr;
    }
    if (r == 0) return base::ErrEOF;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errnoError("read", address_, errno);
    if (base::Error err = wait(POLLIN)) return err;
  }
}

base::Error TcpConn::WriteAll(const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process.
    ssize_t r = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errnoError("write", address_, errno);
    if (base::Error err = wait(POLLOUT)) return err;
  }
  return nullptr;
}

}  // namespace sys::hdfs
