/*
 * Turns a network name and an address text into a connected poller connection. DialConnection
 * sorts by network: TCP names go through a host lookup in dialTCP and then to DialTCP for each
 * address found, Unix names go to DialUnix. Both convert their addresses, let socketDial create
 * and connect the socket, and wrap the result with adopt. socketDial returns bare errors and
 * closes the socket itself when it fails. DialTCP and DialUnix add the "dial ..." text, so callers
 * above them pass those errors on unchanged.
 */
#include "lib/ioloom/dialer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/poll_desc.h"

namespace ioloom {

// This error and the two below are allocated once and never deleted, so the returned references
// stay valid even while static objects are destroyed at exit.
const base::Error& errMissingAddress() {
  static const base::Error* e = new base::Error(base::New("missing address"));
  return *e;
}
const base::Error& errCanceled() {
  static const base::Error* e = new base::Error(base::New("operation was canceled"));
  return *e;
}
const base::Error& errIOTimeout() {
  static const base::Error* e = new base::Error(base::New("i/o timeout"));
  return *e;
}

namespace {

// "dial <net> [<local>->]<remote>: <err>", with err as its cause.
base::Error opError(const std::string& net, const Addr* local, const Addr* remote,
                    base::Error err) {
  std::string text = "dial " + net;
  // The space is added only when an address follows, so a bare network gives "dial udp: unknown
  // network udp".
  if (local != nullptr || remote != nullptr) text += " ";
  if (local != nullptr) text += local->String() + "->";
  if (remote != nullptr) text += remote->String();
  text += ": " + err.Message();
  return base::WrapWithMessage(std::move(err), text);
}

base::Error unknownNetwork(const std::string& net) {
  return base::New("unknown network " + net);
}

// A trailing 4 or 6 in the network name fixes the family, and 6 also asks for an IPv6-only socket.
// Without one, IPv4 is used unless a given address is of another family; a null address does not
// count against IPv4. So "tcp" with no local address and an IPv4 remote gives AF_INET.
int sockaddrFamily(const std::string& network, const TCPAddr* local, const TCPAddr* remote,
                   bool* ipv6only) {
  *ipv6only = false;
  if (!network.empty() && network.back() == '4') return AF_INET;
  if (!network.empty() && network.back() == '6') {
    *ipv6only = true;
    return AF_INET6;
  }
  bool v4 = (local == nullptr || local->family() == AF_INET) &&
            (remote == nullptr || remote->family() == AF_INET);
  return v4 ? AF_INET : AF_INET6;
}

// A connected non-blocking socket: (netFD, error).
base::Result<std::shared_ptr<netFD>> socketDial(const base::Context& ctx, const std::string& net,
                                                int family, int sotype, bool ipv6only,
                                                const std::optional<Sockaddr>& local,
                                                const Sockaddr& remote,
                                                std::shared_ptr<const Addr> raddr) {
  // Both flags are set in the socket call itself: no other thread can fork and exec between
  // creation and close-on-exec, and the connect below cannot block.
  int fd = ::socket(family, sotype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SyscallError("socket", errno);
  // From here on, each failure path closes the socket through nfd before it returns.
  auto nfd = std::make_shared<netFD>(fd, family, sotype, net);
  if (family == AF_INET6) {
    // The option is written for 0 as well as 1, so the system-wide default does not decide whether
    // the socket may also carry IPv4-mapped addresses.
    int v = ipv6only ? 1 : 0;
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v, sizeof v);
  }
  if (family != AF_UNIX) {
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      base::Error err = SyscallError("setsockopt", errno);
      (void)nfd->Close();
      return err;
    }
  }
  if (local && ::bind(fd, local->get(), local->len) != 0) {
    // The error is built before Close, which could overwrite errno.
    base::Error err = SyscallError("bind", errno);
    (void)nfd->Close();
    return err;
  }
  auto fail = [&](base::Error err) -> base::Result<std::shared_ptr<netFD>> {
    (void)nfd->Close();
    return err;
  };
  if (::connect(fd, remote.get(), remote.len) != 0) {
    int e = errno;
    // These four values do not mean failure: the connect is under way, goes on after a signal, or
    // is already complete. Anything else, such as ECONNREFUSED or ENOENT, is final.
    if (e != EINPROGRESS && e != EALREADY && e != EINTR && e != EISCONN) {
      return fail(SyscallError("connect", e));
    }
    if (e != EISCONN) {
      auto pd = pollDesc::make(fd);
      if (!pd.ok()) return fail(pd.err());
      base::Error err;
      for (;;) {
        err = (*pd)->WaitWrite(ctx);
        // A cancelled or timed-out wait ends the dial here. A closed-connection error goes on to
        // the checks below, because the socket may hold a more exact reason or may have connected
        // after all.
        if (err && !base::Is(err, ErrConnClosed())) break;
        // Writable only means that the connect has finished, not that it worked; SO_ERROR holds
        // the outcome, and reading it clears it.
        int soerr = 0;
        socklen_t l = sizeof soerr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &l) != 0) {
          err = SyscallError("getsockopt", errno);
          break;
        }
        // A hang-up during the connect is reported with the connect's own failure (refused,
        // unreachable) when the socket has one.
        // A peer that accepted and closed at once also hangs up: the connect itself worked.
        if (err) {
          sockaddr_storage peer{};
          socklen_t plen = sizeof peer;
          if (soerr != 0) {
            // The socket's own error replaces the hang-up. With no such error, getpeername
            // decides: if it names a peer, the connect succeeded and err is cleared; otherwise the
            // hang-up error stands.
            err = SyscallError("connect", soerr);
          } else if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0) {
            err = nullptr;
          }
          break;
        }
        if (soerr == 0 || soerr == EISCONN) break;
        // Still pending, so the wake-up came early and the wait starts again under the same
        // context.
        if (soerr == EINPROGRESS || soerr == EALREADY || soerr == EINTR) continue;
        err = SyscallError("connect", soerr);
        break;
      }
      (*pd)->free();
      // The poll descriptor is freed before this point, so it is gone by the time fail closes the
      // socket.
      if (err) return fail(err);
    }
  } else if (ctx.IsDone()) {
    // The connect succeeded at once, but the context had already ended; the socket is closed and
    // the caller gets a time-out or a cancellation, depending on how the context ended.
    return fail(base::Is(ctx.Err(), base::DeadlineExceeded) ? errIOTimeout() : errCanceled());
  }
  nfd->isConnected = true;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    nfd->localAddr = sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len);
  }
  // getsockname stored the real address length in len, so it must be set back to the full buffer
  // size.
  len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    nfd->remoteAddr = sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len);
  }
  // The dialled address stands in when the kernel gives no peer address, for instance because the
  // peer has already gone, or when a Unix peer has no name.
  if (!nfd->remoteAddr || (family == AF_UNIX && nfd->remoteAddr->String().empty())) {
    nfd->remoteAddr = std::move(raddr);
  }
  return nfd;
}

bool selfConnect(const netFD& fd) {
  auto* l = dynamic_cast<const TCPAddr*>(fd.localAddr.get());
  auto* r = dynamic_cast<const TCPAddr*>(fd.remoteAddr.get());
  if (l == nullptr || r == nullptr) return true;
  return l->Port == r->Port && l->IP == r->IP;
}

template <class C>
base::Result<std::shared_ptr<C>> adopt(std::shared_ptr<netFD> nfd) {
  auto c = std::make_shared<C>();
  if (base::Error err = c->init(std::move(nfd), nullptr)) return err;
  return c;
}

base::Result<std::shared_ptr<Connection>> dialTCP(const base::Context& ctx,
                                                  const std::string& network,
                                                  const std::string& address) {
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80"; the brackets
  // are then removed for the lookup.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    return opError(network, nullptr, nullptr,
                   base::New("address " + address + ": missing port in address"));
  }
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::vector<TCPAddr> addrs;
  addrinfo hints{};
  // With the socket type fixed, the lookup does not repeat each address for datagram and raw
  // sockets.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    std::string what = rc == EAI_NONAME ? "no such host" : gai_strerror(rc);
    return opError(network, nullptr, nullptr, base::New("lookup " + host + ": " + what));
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    auto a = sockaddrToAddr(ai->ai_addr, ai->ai_addrlen);
    if (auto* t = dynamic_cast<const TCPAddr*>(a.get())) {
      TCPAddr copy = *t;
      // An address such as ":80" names no host. The lookup then serves only to resolve the port:
      // one entry is kept, with its IP cleared.
      if (host.empty()) copy.IP.clear();
      addrs.push_back(copy);
    }
    if (host.empty()) break;
  }
  ::freeaddrinfo(res);
  if (addrs.empty()) return opError(network, nullptr, nullptr, errMissingAddress());
  base::Error first;
  // Addresses are tried one after another in lookup order, all under the same context. Once the
  // context is done, the current error is returned, since further attempts would fail too;
  // otherwise the first address's error is reported when none connects.
  for (const TCPAddr& a : addrs) {
    std::string net = (!a.IP.empty() && !To4(a.IP)) ? "tcp6" : "tcp";
    auto c = DialTCP(ctx, net, nullptr, &a);
    if (c.ok()) return std::shared_ptr<Connection>(*c);
    if (ctx.IsDone()) return c.err();
    if (!first) first = c.err();
  }
  return first;
}

class dialer : public Dialer {
 public:
  base::Result<std::shared_ptr<Connection>> DialConnection(const std::string& network,
                                                           const std::string& address,
                                                           base::Duration timeout) override {
    // The qualifier is needed: inside the class the plain name would find this method and call
    // itself.
    return ioloom::DialConnection(network, address, timeout);
  }
  base::Result<std::shared_ptr<Connection>> DialTimeout(const std::string& network,
                                                        const std::string& address,
                                                        base::Duration timeout) override {
    return ioloom::DialConnection(network, address, timeout);
  }
};

}  // namespace

std::shared_ptr<Dialer> NewDialer() { return std::make_shared<dialer>(); }

base::Result<std::shared_ptr<Connection>> DialConnection(const std::string& network,
                                                         const std::string& address,
                                                         base::Duration timeout) {
  if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    if (timeout.Nanoseconds() > 0) {
      // The clock starts before the lookup, so the lookup and the attempts on all addresses share
      // one timeout.
      auto [ctx, cancel] = base::WithTimeout(base::Background(), timeout.chrono());
      auto r = dialTCP(ctx, network, address);
      cancel();
      return r;
    }
    return dialTCP(base::Background(), network, address);
  }
  if (network == "unix" || network == "unixgram" || network == "unixpacket") {
    // This address lives only during the call; DialUnix makes its own copy for the connection to
    // keep.
    UnixAddr remote(address, network);
    auto c = DialUnix(network, nullptr, &remote);
    if (!c.ok()) return c.err();
    return std::shared_ptr<Connection>(*c);
  }
  return opError(network, nullptr, nullptr, unknownNetwork(network));
}

base::Result<std::shared_ptr<TCPConnection>> DialTCP(const base::Context& ctx,
                                                     const std::string& network,
                                                     const TCPAddr* laddr, const TCPAddr* raddr) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return opError(network, laddr, raddr, unknownNetwork(network));
  }
  if (raddr == nullptr) return opError(network, laddr, nullptr, errMissingAddress());
  bool v6only = false;
  int family = sockaddrFamily(network, laddr, raddr, &v6only);
  std::optional<Sockaddr> local;
  if (laddr != nullptr) {
    auto l = laddr->sockaddr(family);
    if (!l.ok()) return opError(network, laddr, raddr, l.err());
    local = *l;
  }
  auto r = raddr->sockaddr(family);
  if (!r.ok()) return opError(network, laddr, raddr, r.err());
  // The conversion can succeed and still yield no socket address, which is treated as a missing
  // remote.
  if (!*r) return opError(network, laddr, raddr, errMissingAddress());
  auto raddrCopy = std::make_shared<TCPAddr>(*raddr);
  bool anyPort = laddr == nullptr || laddr->Port == 0;
  base::Result<std::shared_ptr<netFD>> fd = base::New("unreachable");
  // Another try makes sense only when the kernel chooses the local port, because it may choose a
  // different one. Self-connects and EADDRNOTAVAIL are retried, up to three attempts in all; a
  // success or another error ends the loop. After a third self-connect, fd holds the "connected to
  // itself" error. The initial "unreachable" value is replaced by the first attempt.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = socketDial(ctx, network, family, SOCK_STREAM, v6only, local, **r, raddrCopy);
    if (!anyPort) break;
    if (fd.ok()) {
      if (!selfConnect(**fd)) break;
      (void)(*fd)->Close();
      fd = base::New("connect: connected to itself");
      continue;
    }
    if (ErrnoOf(fd.err()) != EADDRNOTAVAIL) break;
  }
  if (!fd.ok()) return opError(network, laddr, raddr, fd.err());
  auto c = adopt<TCPConnection>(*fd);
  if (!c.ok()) return opError(network, laddr, raddr, c.err());
  return *c;
}

base::Result<std::shared_ptr<UnixConnection>> DialUnix(const std::string& network,
                                                       const UnixAddr* laddr,
                                                       const UnixAddr* raddr) {
  int sotype = 0;
  if (network == "unix") {
    sotype = SOCK_STREAM;
  } else if (network == "unixgram") {
    sotype = SOCK_DGRAM;
  } else if (network == "unixpacket") {
    sotype = SOCK_SEQPACKET;
  } else {
    return opError(network, laddr, raddr, unknownNetwork(network));
  }
  // An empty name counts as no address. Clearing the pointers also keeps empty names out of the
  // error text.
  if (laddr != nullptr && laddr->Name.empty()) laddr = nullptr;
  if (raddr != nullptr && raddr->Name.empty()) raddr = nullptr;
  if (raddr == nullptr) return opError(network, laddr, raddr, errMissingAddress());
  std::optional<Sockaddr> local;
  if (laddr != nullptr) {
    auto l = laddr->sockaddr(AF_UNIX);
    if (!l.ok()) return opError(network, laddr, raddr, l.err());
    local = *l;
  }
  auto r = raddr->sockaddr(AF_UNIX);
  if (!r.ok()) return opError(network, laddr, raddr, r.err());
  // The background context never ends, so a Unix dial has no time limit.
  auto fd = socketDial(base::Background(), network, AF_UNIX, sotype, false, local, **r,
                       std::make_shared<UnixAddr>(*raddr));
  if (!fd.ok()) return opError(network, laddr, raddr, fd.err());
  auto c = adopt<UnixConnection>(*fd);
  if (!c.ok()) return opError(network, laddr, raddr, c.err());
  return *c;
}

}  // namespace ioloom
