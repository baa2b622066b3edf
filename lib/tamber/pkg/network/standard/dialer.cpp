/*
 * Opens outgoing stream connections over TCP or Unix sockets and wraps them, with or without TLS,
 * in the buffered framework connection. DialStream turns the time-out into one absolute deadline,
 * has dialUnix or dialTCP build kernel addresses, and leaves the waiting to connectOne. The dialer
 * methods put a Conn with 4096-byte buffers over the resulting stream, or first layer a TLSStream
 * on it. Errors travel back as base::Result values, and DialStream prefixes those of the dial with
 * the network and address.
 */
#include "lib/tamber/pkg/network/standard/dialer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "lib/tamber/pkg/network/standard/tls.h"

namespace tamber::pkg::network::standard {

namespace {

using Clock = std::chrono::steady_clock;

// Prefixes the cause, as in "dial tcp example:80: " followed by its message. The text is built
// first because the return statement moves cause away.
base::Error dialError(const std::string& network, const std::string& address, base::Error cause) {
  std::string text = "dial " + network + " " + address + ": " + cause.Message();
  return base::WrapWithMessage(std::move(cause), std::move(text));
}

// Milliseconds left until deadline for poll (-1: no deadline), or 0 when it passed.
int msLeft(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // The cast drops the fraction of a millisecond, so one is added to keep poll from waking just
  // before the deadline: 2.7 ms left gives 2, then 3. The cap keeps the value within int; a longer
  // wait simply goes round the caller's loop again.
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left + 1, 1 << 30));
}

// A connected socket to one kernel address, or the error of the connect.
base::Result<int> connectOne(const sockaddr* sa, socklen_t len,
                             const std::optional<Clock::time_point>& deadline) {
  // Non-blocking, so that connect returns at once and the deadline can be kept by poll. The
  // descriptor is still non-blocking when it is handed to the caller, who then owns it.
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::MakeError<OpError>("socket", errno);
  // Every failure past this point goes through here so the descriptor does not leak. The error
  // argument is built from errno before close runs and could overwrite it.
  auto fail = [fd](base::Error err) -> base::Result<int> {
    ::close(fd);
    return err;
  };
  int r;
  do {
    r = ::connect(fd, sa, len);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return fd;
  if (errno != EINPROGRESS && errno != EAGAIN) return fail(base::MakeError<OpError>("connect", errno));
  for (;;) {
    int wait = msLeft(deadline);
    if (wait == 0) return fail(ErrDeadlineExceeded());
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::MakeError<OpError>("poll", errno));
    if (n == 0) continue;  // the deadline check above ends it
    // Writability only says that the attempt ended, not how; SO_ERROR holds the outcome, with 0
    // for a connected socket.
    int soerr = 0;
    socklen_t l = sizeof soerr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &l) != 0) {
      return fail(base::MakeError<OpError>("getsockopt", errno));
    }
    if (soerr == 0) return fd;
    if (soerr != EINPROGRESS && soerr != EALREADY) return fail(base::MakeError<OpError>("connect", soerr));
  }
}

// A failed lookup is not an error here: the address then has empty text.
std::shared_ptr<const Addr> sockName(int fd, const std::string& network, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return std::make_shared<SocketAddr>(network, r == 0 ? SockaddrText(ss) : "");
}

base::Result<int> dialUnix(const std::string& path, const std::optional<Clock::time_point>& deadline) {
  sockaddr_un un{};
  // A path must leave room for the terminating zero that the zeroed struct supplies, so one that
  // fills sun_path exactly is refused too.
  if (path.empty() || path.size() >= sizeof un.sun_path) return base::New("invalid Unix socket path");
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, path.data(), path.size());
  return connectOne(reinterpret_cast<const sockaddr*>(&un), sizeof un, deadline);
}

base::Result<int> dialTCP(const std::string& network, const std::string& address,
                          const std::optional<Clock::time_point>& deadline) {
  // The last colon separates the port, so "[::1]:80" gives "[::1]" and "80", and the brackets are
  // then stripped because getaddrinfo wants a bare "::1". An address like ":80" means localhost.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::New("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "localhost";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    return base::New("lookup " + host + ": " + (rc == EAI_NONAME ? "no such host" : gai_strerror(rc)));
  }
  base::Result<int> out = base::New("no suitable address found");
  bool first = true;
  // Addresses are tried in the resolver's order against the same deadline, which does not restart
  // for each one. The first success wins; if none succeeds, the error of the first address is
  // returned rather than that of the last. A time-out ends the walk, as the shared deadline leaves
  // nothing for later addresses.
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    auto r = connectOne(ai->ai_addr, ai->ai_addrlen, deadline);
    if (r.ok() || first) out = r;
    first = false;
    if (r.ok() || IsTimeout(r.err())) break;
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace

// A zero or negative timeout means no deadline.
base::Result<std::shared_ptr<StreamSocket>> DialStream(const std::string& network,
                                                       const std::string& address,
                                                       base::Duration timeout) {
  std::optional<Clock::time_point> deadline;
  if (timeout.Nanoseconds() > 0) deadline = Clock::now() + std::chrono::nanoseconds(timeout.Nanoseconds());
  // Stays in place as the result when no branch below matches the network.
  base::Result<int> fd = base::New("unknown network " + network);
  std::string net = network;
  if (network == "unix") {
    fd = dialUnix(address, deadline);
  } else if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    fd = dialTCP(network, address, deadline);
    // The socket's addresses report plain "tcp" even for "tcp4" and "tcp6", while a dial error
    // keeps the name the caller gave.
    net = "tcp";
  }
  if (!fd.ok()) return dialError(network, address, fd.err());
  // For a Unix socket the remote address is the path that was dialed; for TCP it is asked from the
  // kernel, so it shows the address actually reached, not the host name.
  std::shared_ptr<const Addr> remote = net == "unix" ? std::make_shared<SocketAddr>("unix", address)
                                                     : sockName(*fd, net, true);
  return std::make_shared<StreamSocket>(*fd, sockName(*fd, net, false), std::move(remote));
}

namespace {

// The host part of address, for verifying a TLS peer.
std::string hostOf(const std::string& address) {
  // Without a colon the whole text is the host; "[::1]:443" gives "::1".
  size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

base::Error notTLSConfig() { return base::New("tls: the TLS configuration is not a TLSConfig"); }

}  // namespace

base::Result<std::shared_ptr<network::Conn>> dialer::DialConnection(const std::string& network,
                                                                    const std::string& address,
                                                                    base::Duration timeout,
                                                                    const std::any& tls) {
  std::shared_ptr<TLSConfig> cfg = TLSConfigOf(tls);
  // An empty tls means a plain connection, while a value of another type is refused before any
  // socket is opened.
  if (tls.has_value() && !cfg) return notTLSConfig();
  auto s = DialStream(network, address, timeout);
  if (!s.ok()) return s.err();
  if (!cfg) return std::shared_ptr<network::Conn>(newConn(*s, block4k));
  auto ctx = NewClientTLSContext(*cfg);
  if (!ctx.ok()) {
    (void)(*s)->Close();
    return ctx.err();
  }
  // The peer is verified against the host as the caller wrote it, not the resolved address. Unlike
  // AddTLS, this method makes no handshake call of its own.
  auto stream = std::make_shared<TLSStream>(*s, *ctx, hostOf(address));
  return std::shared_ptr<network::Conn>(newTLSConn(std::move(stream), block4k));
}

base::Result<std::shared_ptr<network::Conn>> dialer::DialTimeout(const std::string& network,
                                                                 const std::string& address,
                                                                 base::Duration timeout,
                                                                 const std::any&) {
  auto s = DialStream(network, address, timeout);
  if (!s.ok()) return s.err();
  return std::shared_ptr<network::Conn>(newConn(*s, block4k));
}

base::Result<std::shared_ptr<network::Conn>> dialer::AddTLS(std::shared_ptr<network::Conn> conn,
                                                            const std::any& tls) {
  std::shared_ptr<TLSConfig> cfg = TLSConfigOf(tls);
  if (!cfg) return notTLSConfig();
  auto* sc = dynamic_cast<Conn*>(conn.get());
  auto raw = sc != nullptr ? std::dynamic_pointer_cast<StreamSocket>(sc->stream()) : nullptr;
  // The TLS stream reads from the raw socket directly, so input already sitting in the old
  // connection's buffer would be missing from the handshake; hence nothing may be buffered.
  if (raw == nullptr || sc->Len() != 0) {
    return base::New("tls: a TLS client needs a plain standard connection with nothing buffered");
  }
  auto ctx = NewClientTLSContext(*cfg);
  if (!ctx.ok()) return ctx.err();
  std::string host;
  // For a Unix peer, or one without a remote address, host stays empty.
  if (auto a = raw->RemoteAddr(); a && a->Network() != "unix") host = hostOf(a->String());
  auto stream = std::make_shared<TLSStream>(raw, *ctx, host);
  auto out = newTLSConn(stream, block4k);
  // The handshake runs before the connection is handed out, so its failure is reported here
  // instead of at the first read or write.
  if (base::Error err = stream->Handshake()) return err;
  return std::shared_ptr<network::Conn>(out);
}

std::shared_ptr<network::Dialer> NewDialer() { return std::make_shared<dialer>(); }

}  // namespace tamber::pkg::network::standard
