#include "lib/vesk/helper/trelm.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "lib/base/defer.h"
#include "lib/base/errno_text.h"
#include "lib/vesk/jose/json.h"

namespace vesk::helper {
namespace {

base::Error opError(std::string_view op, const std::string& path, std::string_view text) {
  return base::New(std::string(op) + " unix " + path + ": " + std::string(text));
}

base::Result<int> dial(const std::string& path, base::Duration timeout) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return opError("dial", path, "socket path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return opError("dial", path, "socket: " + base::ErrnoText(errno));
  timeval tv{};
  tv.tv_sec = timeout.Nanoseconds() / 1000000000;
  tv.tv_usec = (timeout.Nanoseconds() % 1000000000) / 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int err = errno;
    ::close(fd);
    return opError("dial", path, "connect: " + base::ErrnoText(err));
  }
  return fd;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the results of the writes are not looked at: the read tells
    data.remove_prefix(static_cast<size_t>(n));
  }
}

base::Result<std::string> readLine(int fd, const std::string& path, std::chrono::steady_clock::time_point deadline) {
  std::string got;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return opError("read", path, "i/o timeout");
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return opError("read", path, base::ErrnoText(errno));
    if (ready == 0) return opError("read", path, "i/o timeout");
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return opError("read", path, base::ErrnoText(errno));
    if (n == 0) return base::New("EOF");
    std::string_view chunk(buf, static_cast<size_t>(n));
    if (size_t nl = chunk.find('\n'); nl != std::string_view::npos) {
      if (got.size() + nl > kTrelmMaxReply) break;
      got.append(chunk.substr(0, nl));
      return got;
    }
    if (got.size() + chunk.size() > kTrelmMaxReply) break;
    got.append(chunk);
  }
  return opError("read", path, "reply line longer than 64 KiB");
}

}  // namespace

base::Result<std::string> pullTokenFromTrelmAgentDaemon(const std::string& socketPath, const CommandTag& cmd,
                                                        base::Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout.Nanoseconds());
  auto request = jose::EncodeJSON(cmd);
  if (!request.ok()) return request.err();
  auto fd = dial(socketPath, timeout);
  if (!fd.ok()) return fd.err();
  base::Defer closeConn([&] { ::close(*fd); });
  writeAll(*fd, *request);
  writeAll(*fd, "\n");
  return readLine(*fd, socketPath, deadline);
}

}  // namespace vesk::helper
