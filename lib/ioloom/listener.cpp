/*
 * Opens listening sockets and turns accepted descriptors into netFD connections. Listen picks the
 * TCP or Unix path by network name and returns a SocketListener, whose Accept blocks.
 * ConvertListener duplicates that socket's descriptor, makes it non-blocking and wraps it in the
 * local listener, which keeps the platform listener alive and closes it together with the
 * duplicate. Both classes hold their descriptor in an atomic that Close swaps for a "closed"
 * value, -1 in SocketListener and 0 in listener, so that just one call closes it.
 */
#include "lib/ioloom/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "lib/ioloom/errors.h"

namespace ioloom {

namespace {

// The poller's listener: accepts on a non-blocking duplicate of the platform descriptor.
class listener : public Listener {
 public:
  // Takes ownership of fd. The address is read before ln is moved because members are initialized
  // in declaration order, and addr_ is declared ahead of ln_.
  listener(std::shared_ptr<NetListener> ln, int fd)
      : fd_(fd), addr_(ln->Addr()), ln_(std::move(ln)) {}
  ~listener() override { (void)Close(); }

  base::Result<std::shared_ptr<Conn>> Accept() override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int nfd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (nfd < 0) {
      // An empty queue is not an error for a poller: it gets a null connection and waits for the
      // next event.
      if (errno == EAGAIN) return std::shared_ptr<Conn>();
      return ErrnoError(errno);
    }
    const std::string network = addr_ ? addr_->Network() : "";
    // Applies to "tcp", "tcp4" and "tcp6", not to Unix sockets. The result is dropped, so a
    // connection is still handed out when the limit can't be set.
    if (network.rfind("tcp", 0) == 0) (void)LimitUnsentOutput(nfd);
    auto c = std::make_shared<netFD>(nfd, 0, 0, network);
    c->localAddr = addr_;
    c->remoteAddr = sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len);
    return std::shared_ptr<Conn>(c);
  }
  std::shared_ptr<const ioloom::Addr> Addr() const override { return addr_; }
  int Fd() const override { return fd_; }
  base::Error Close() override {
    // 0 can serve as the closed mark because File duplicates to 3 or above. A second call skips
    // the descriptor and closes the platform listener again, which does nothing for a
    // SocketListener.
    int fd = fd_.exchange(0);
    if (fd != 0) ::close(fd);
    if (ln_) (void)ln_->Close();
    return nullptr;
  }

 private:
  std::atomic<int> fd_;
  std::shared_ptr<const ioloom::Addr> addr_;
  std::shared_ptr<NetListener> ln_;
};

base::Result<std::pair<std::string, int>> SplitHostPort(const std::string& address) {
  // The last colon separates the port, so an IPv6 host keeps its own: "[::1]:80" gives "[::1]",
  // then "::1" without the brackets, and port 80.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::New("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string port = address.substr(colon + 1);
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  // The empty port needs its own test, since strtol gives 0 for it and stops at the terminator as
  // if all had been read. Text after the digits, as in "80x", is refused; port 0 is allowed and
  // lets the system choose.
  if (port.empty() || *end != '\0' || p < 0 || p > 65535) {
    return base::New("address " + address + ": invalid port");
  }
  return std::make_pair(host, static_cast<int>(p));
}

base::Result<std::shared_ptr<SocketListener>> ListenTCP(const std::string& network,
                                                        const std::string& address) {
  auto hp = SplitHostPort(address);
  if (!hp.ok()) return hp.err();
  std::vector<uint8_t> ip;
  if (!hp->first.empty()) {
    ip = ParseIP(hp->first);
    // Names are not resolved here; only literal addresses or an empty host work.
    if (ip.empty()) return base::New("listen " + network + " " + address + ": host is not an IP address");
  }
  int family = AF_INET;
  if (network == "tcp6" || (!ip.empty() && !To4(ip))) family = AF_INET6;
  if (network == "tcp" && ip.empty()) family = AF_INET6;  // dual-stack wildcard
  auto sa = ipToSockaddr(family, ip, hp->second, "");
  if (!sa.ok()) return sa.err();
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On a system without IPv6 the wildcard listen falls back to IPv4. The address is built again
  // because its family must match the socket's.
  if (fd < 0 && family == AF_INET6 && ip.empty()) {
    family = AF_INET;
    sa = ipToSockaddr(family, ip, hp->second, "");
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return SyscallError("socket", errno);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) {
    // Set explicitly, as the default is a system setting: with 0, the "tcp" wildcard socket
    // accepts IPv4 peers too.
    int v6only = network == "tcp6" ? 1 : 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, sa->get(), sa->len) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return SyscallError("bind", e);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return SyscallError("listen", e);
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Asks for the bound address, so that a listen on port 0 reports the port the system chose.
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return std::make_shared<SocketListener>(fd, network,
                                          sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len));
}

base::Result<std::shared_ptr<SocketListener>> ListenUnix(const std::string& path) {
  UnixAddr addr(path, "unix");
  auto sa = addr.sockaddr(AF_UNIX);
  if (!sa.ok()) return sa.err();
  base::Error rm = RemoveSocketFile(path);
  // A missing file is the normal case. Any other error, such as a regular file at the path, ends
  // the listen before bind.
  if (rm && ErrnoOf(rm) != ENOENT) return rm;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SyscallError("socket", errno);
  if (::bind(fd, (*sa)->get(), (*sa)->len) != 0) {
    int e = errno;
    ::close(fd);
    return SyscallError("bind", e);
  }
  // No peer can connect before listen, so restricting the file here leaves no window.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The bind above created the file, so this failure path removes it as well as closing the
    // socket; a failed bind leaves the path alone.
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return SyscallError("listen", e);
  }
  return std::make_shared<SocketListener>(fd, "unix", std::make_shared<UnixAddr>(path, "unix"));
}

}  // namespace

// Closes the descriptor only. A Unix socket file stays on disk until RemoveSocketFile or the next
// Listen on that path removes it.
SocketListener::~SocketListener() { (void)Close(); }

base::Result<std::shared_ptr<Conn>> SocketListener::Accept() {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Loaded anew on each pass, so a retry after EINTR notices a Close made in the meantime.
    int fd = fd_.load();
    if (fd < 0) return Exception(kErrConnClosed, "accept");
    int nfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (nfd < 0) {
      if (errno == EINTR) continue;
      return SyscallError("accept", errno);
    }
    auto c = std::make_shared<netFD>(nfd, 0, SOCK_STREAM, network_);
    c->localAddr = addr_;
    c->remoteAddr = sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len);
    return std::shared_ptr<Conn>(c);
  }
}

base::Error SocketListener::Close() {
  // The exchange lets one caller win; later calls see -1 and return without error.
  int fd = fd_.exchange(-1);
  if (fd < 0) return nullptr;
  // Wakes a blocked Accept before the descriptor goes away.
  ::shutdown(fd, SHUT_RDWR);
  if (::close(fd) != 0) return SyscallError("close", errno);
  return nullptr;
}

base::Result<int> SocketListener::File() const {
  int fd = fd_.load();
  if (fd < 0) return Exception(kErrConnClosed, "file");
  // The lower bound of 3 keeps the duplicate off the standard descriptors, even when one of them
  // is closed.
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return SyscallError("dup", errno);
  return d;
}

base::Result<std::shared_ptr<SocketListener>> Listen(const std::string& network,
                                                     const std::string& address) {
  if (network == "tcp" || network == "tcp4" || network == "tcp6") return ListenTCP(network, address);
  if (network == "unix") return ListenUnix(address);
  return base::New("listen " + network + ": unknown network " + network);
}

base::Error RemoveSocketFile(const std::string& path) {
  struct stat st {};
  // lstat doesn't follow links, so a symbolic link to a socket counts as another kind of file and
  // is kept.
  if (::lstat(path.c_str(), &st) != 0) return SyscallError("lstat " + path, errno);
  if (!S_ISSOCK(st.st_mode)) return base::New("remove " + path + ": not a socket");
  if (::unlink(path.c_str()) != 0) return SyscallError("remove " + path, errno);
  return nullptr;
}

std::pair<std::shared_ptr<Listener>, base::Error> ConvertListener(std::shared_ptr<NetListener> ln) {
  if (auto own = std::dynamic_pointer_cast<Listener>(ln)) return {own, nullptr};
  auto* sl = dynamic_cast<SocketListener*>(ln.get());
  if (sl == nullptr) return {nullptr, base::New("listener type can't support")};
  // The duplicate belongs to this function until the listener below takes it over.
  auto file = sl->File();
  if (!file.ok()) return {nullptr, file.err()};
  int fd = *file;
  base::Error err;
  int flags = ::fcntl(fd, F_GETFL);
  // The flag belongs to the open socket that both descriptors share, so the platform listener's
  // own descriptor becomes non-blocking as well.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    err = SyscallError("setnonblock", errno);
  }
  return {std::make_shared<listener>(std::move(ln), fd), err};
}

}  // namespace ioloom
