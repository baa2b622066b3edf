/*
 * Sends metric datagrams to an agent over Unix or UDP sockets. getOrCreateWriter keeps one writer
 * per address, and each Write borrows an idle connection or dials a new one, sends once and
 * returns the connection. A descriptor is out of the idle list while in use, so concurrent writes
 * never share one. Failed dials and sends are counted in lost and not retried.
 */
#include "lib/metrics/writer.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/metrics/errors.h"

namespace metrics {

namespace {

std::atomic<uint64_t> lost{0};

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void setSendDeadline(int fd) {
  timeval tv{};
  // Only the microsecond part is filled, so sendDeadline has to stay below one second.
  tv.tv_usec = std::chrono::microseconds(sendDeadline).count();
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Takes over fd: it is closed on failure and belongs to the caller on success.
dialResult connectFd(int fd, const sockaddr* sa, socklen_t len) {
  // A non-blocking connect fails at once on a full sequenced-packet backlog instead of
  // waiting for the agent; the socket is blocking again for the writes.
  int flags = fcntl(fd, F_GETFL);
  (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, sa, len) != 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    close(fd);
    return {-1, err};
  }
  (void)fcntl(fd, F_SETFL, flags);
  setSendDeadline(fd);
  return {fd, 0};
}

dialResult dialUnix(const std::string& path, int type) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Equal length is refused too, leaving a zero byte at the end of the path. On Linux, where
  // sun_path has 108 bytes, the longest path is 107.
  if (path.size() >= sizeof(sa.sun_path)) return {-1, ENAMETOOLONG};
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  return connectFd(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

dialResult dialUDP(const std::string& addr) {
  // The last colon splits host from port, so "[::1]:9000" gives "[::1]" and "9000"; the brackets
  // are then removed because getaddrinfo does not accept them.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return {-1, EINVAL};
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  // An empty host, as in ":9000", is passed as null, which resolves to the loopback address here.
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) {
    return {-1, EADDRNOTAVAIL};
  }
  // Frees the list on each return below; connectFd still reads the address from it. Only the first
  // result is tried.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);
  int fd = socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  return connectFd(fd, res->ai_addr, res->ai_addrlen);
}

}  // namespace

dialResult dialAgent(const std::string& addr) {
  if (!addr.empty() && addr[0] == '/') {
    // The socket type must match the agent's, and the end of the path is what tells it:
    // "metric_seqpacket.sock" gets sequenced packets, other paths datagrams.
    return dialUnix(addr, endsWith(addr, "seqpacket.sock") ? SOCK_SEQPACKET : SOCK_DGRAM);
  }
  return dialUDP(addr);
}

metricsWriter::~metricsWriter() {
  for (int fd : conns_) close(fd);
}

int metricsWriter::takeConn() {
  std::lock_guard lk(mu_);
  if (conns_.empty()) return -1;
  // The most recently returned connection goes out first.
  int fd = conns_.back();
  conns_.pop_back();
  return fd;
}

void metricsWriter::putConn(int fd) {
  {
    std::lock_guard lk(mu_);
    if (conns_.size() < maxIdleConns) {
      conns_.push_back(fd);
      return;
    }
  }
  // Reached when the idle list is full; the lock is already released, so closing does not hold up
  // other writers.
  close(fd);
}

size_t metricsWriter::idleForTest() const {
  std::lock_guard lk(mu_);
  return conns_.size();
}

std::pair<size_t, base::Error> metricsWriter::Write(const char* p, size_t n) {
  // Reports full success without dialling, and the datagram is not counted as lost.
  if (discarding()) return {n, nullptr};
  int fd = takeConn();
  if (fd < 0) {
    dialResult d = dialAgent(addr_);
    if (d.fd < 0) {
      lost.fetch_add(1, std::memory_order_relaxed);
      base::Error err = base::New(base::Sprintf("dial %s: %s", addr_, base::ErrnoText(d.err)));
      if (debugMetrics()) logfunc("[DEBUG] dornel/metrics: conn err: %s\n", err.Message());
      return {0, err};
    }
    fd = d.fd;
  }
  // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE could end the
  // process. No lock is held during the send.
  ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
  if (w < 0) {
    int e = errno;
    // A connection that failed is not put back, so a later write can dial afresh, for instance
    // after an agent restart.
    close(fd);
    lost.fetch_add(1, std::memory_order_relaxed);
    base::Error err = base::New(base::Sprintf("write %s: %s", addr_, base::ErrnoText(e)));
    if (debugMetrics()) logfunc("[DEBUG] dornel/metrics: write err: %s\n", err.Message());
    return {0, err};
  }
  putConn(fd);
  return {static_cast<size_t>(w), nullptr};
}

metricsWriter* getOrCreateWriter(const std::string& addr) {
  // Mutex and map are never destroyed, so returned pointers stay valid even while the process
  // exits. The unique_ptr keeps each writer in place as the map grows.
  static std::mutex* mu = new std::mutex;
  static auto* writers = new std::map<std::string, std::unique_ptr<metricsWriter>>;
  std::lock_guard lk(*mu);
  auto& w = (*writers)[addr];
  if (!w) w = std::make_unique<metricsWriter>(addr);
  return w.get();
}

// Relaxed order is enough, as the count guards no other data.
uint64_t LostDatagrams() { return lost.load(std::memory_order_relaxed); }

}  // namespace metrics
