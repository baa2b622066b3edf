#include "lib/tamber/pkg/network/standard/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <algorithm>
#include <cstring>

#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/ioloom/net_fd.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"
#include "lib/tamber/pkg/protocol/http1/req/body_wait.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"

namespace tamber::pkg::network::standard {

namespace {

base::Error Sys(const char* op) {
  int no = errno;  // by value: building the error may touch errno
  return base::MakeError<OpError>(op, no);
}

}  // namespace

const base::Error& errShutdownTimeout() {
  static const base::Error* err = new base::Error(base::New("shutdown timeout"));
  return *err;
}

SocketListener::~SocketListener() { (void)Close(); }

base::Result<std::shared_ptr<StreamSocket>> SocketListener::Accept() {
  for (;;) {
    int fd = fd_.load();
    if (fd < 0) return base::New("accept: use of closed network connection");
    // The connection's wake-up pipe comes first: out of descriptors, the connection stays in
    // the backlog instead of being taken and dropped.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Sys("accept");
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int nfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (nfd < 0) {
      int no = errno;
      ::close(wake[0]);
      ::close(wake[1]);
      if (no == EINTR) continue;
      if (fd_.load() < 0) return base::New("accept: use of closed network connection");
      return base::MakeError<OpError>("accept", no);
    }
    std::string net = addr_->Network();
    std::string remote = net == "unix" ? "" : SockaddrText(ss);
    if (keepAlive_ > 0 && net != "unix") (void)::ioloom::SetKeepAlive(nfd, keepAlive_, keepAlive_);
    if (net != "unix") {
      (void)::ioloom::LimitUnsentOutput(nfd);
      // Small answers leave at once, not behind the peer's delayed acknowledgement.
      int on = 1;
      (void)::setsockopt(nfd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return std::make_shared<StreamSocket>(nfd, wake, addr_, std::make_shared<SocketAddr>(net, remote));
  }
}

base::Error SocketListener::Close() {
  int fd = fd_.exchange(-1);
  if (fd < 0) return nullptr;
  ::shutdown(fd, SHUT_RDWR);  // wakes a blocked accept
  ::close(fd);
  {
    std::lock_guard<std::mutex> lock(closeMu_);
  }
  closed_.notify_all();
  return nullptr;
}

bool SocketListener::WaitClosed(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(closeMu_);
  return closed_.wait_for(lock, d, [&] { return fd_.load() < 0; });
}

bool IsTemporaryAcceptError(const base::Error& err) {
  switch (ErrnoOf(err)) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds NextAcceptDelay(std::chrono::milliseconds previous) {
  constexpr std::chrono::milliseconds first{5};
  constexpr std::chrono::milliseconds most{1000};
  if (previous <= std::chrono::milliseconds::zero()) return first;
  return std::min(previous * 2, most);
}

std::shared_ptr<ListenConfig> ListenConfigOf(const std::any& lc) {
  if (const auto* p = std::any_cast<std::shared_ptr<ListenConfig>>(&lc)) return *p;
  return nullptr;
}

namespace {

base::Error control(const ListenConfig* lc, const std::string& network, const std::string& address, int fd) {
  if (lc == nullptr || !lc->Control) return nullptr;
  return lc->Control(network, address, fd);
}

// Whole seconds of the keep-alive period: 15 by default, 0 when off.
int keepAliveSeconds(const ListenConfig* lc) {
  if (lc == nullptr || lc->KeepAlive.Nanoseconds() == 0) return 15;
  if (lc->KeepAlive.Nanoseconds() < 0) return 0;
  return static_cast<int>(std::max<int64_t>(1, lc->KeepAlive.Nanoseconds() / 1'000'000'000));
}

}  // namespace

base::Result<std::shared_ptr<SocketListener>> Listen(const std::string& network,
                                                     const std::string& address,
                                                     const ListenConfig* lc) {
  if (network == "unix") {
    sockaddr_un un{};
    if (address.size() >= sizeof un.sun_path) return base::New("listen unix " + address + ": path too long");
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Sys("socket");
    if (base::Error err = control(lc, network, address, fd)) {
      ::close(fd);
      return err;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
      base::Error e = Sys("bind");
      ::close(fd);
      return e;
    }
    // Before listen nobody can connect, so the file is private from the start.
    if (::chmod(address.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      base::Error e = Sys("listen");
      ::close(fd);
      return e;
    }
    return std::make_shared<SocketListener>(fd, std::make_shared<SocketAddr>("unix", address));
  }
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return base::New("listen " + network + ": unknown network " + network);
  }
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::New("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  int port = std::atoi(address.c_str() + colon + 1);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (!host.empty() && inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
    family = AF_INET;
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *in;
  } else if (host.empty() || inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    family = AF_INET6;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *in6;
  } else {
    return base::New("listen " + network + " " + address + ": host is not an IP address");
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Sys("socket");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (base::Error err = control(lc, network, address, fd)) {
    ::close(fd);
    return err;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    base::Error e = Sys("listen");
    ::close(fd);
    return e;
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  return std::make_shared<SocketListener>(fd, std::make_shared<SocketAddr>("tcp", SockaddrText(bound)),
                                          keepAliveSeconds(lc));
}

transport::transport(const common::config::Options& opts)
    : readBufferSize_(opts.ReadBufferSize > 0 ? opts.ReadBufferSize : 4096),
      readTimeout_(opts.ReadTimeout),
      network_(opts.Network.empty() ? "tcp" : opts.Network),
      addr_(opts.Addr.empty() ? ":8888" : opts.Addr),
      senseClientDisconnection_(opts.SenseClientDisconnection),
      OnAccept_(opts.OnAccept),
      OnConnect_(opts.OnConnect),
      tls_(TLSConfigOf(opts.TLS)),
      listenConfig_(ListenConfigOf(opts.ListenConfig)),
      maxConnections_(opts.MaxConnections),
      bodyLimit_(opts.MaxRequestBodySize),
      preParsesForms_(!opts.DisablePreParseMultipartForm) {}

std::unique_ptr<Transporter> NewTransporter(const common::config::Options& opts) {
  return std::make_unique<transport>(opts);
}

std::shared_ptr<SocketListener> transport::Listener() {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return ln_;
}

base::Error transport::ListenAndServe(OnData onData) {
  handler_ = std::move(onData);
  // The context is made here, not at construction: the engine completes the offered
  // application protocols at its start.
  std::shared_ptr<tlsContext> tlsCtx;
  if (tls_) {
    auto r = NewServerTLSContext(*tls_);
    if (!r.ok()) return r.err();
    tlsCtx = *r;
  }
  (void)UnlinkUdsFile(network_, addr_);
  std::shared_ptr<SocketListener> ln;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    auto r = Listen(network_, addr_, listenConfig_.get());
    if (!r.ok()) return r.err();
    ln_ = *r;
    ln = ln_;
  }
  headGate::Ready ready = firstReady_ ? firstReady_ : [](std::string_view first) {
    return protocol::http1::ext::BlockEndScan(/*leadingEmptyLines=*/true).ended(first);
  };
  // An HTTP/1 request's body of known length is awaited too, up to the body limit: a client
  // that sends it slowly (or stops) holds no thread meanwhile, and one that stops for the read
  // time-out is answered 408 by the thread that then takes it. A multipart form that the
  // server reads as it arrives (spooling its files) is awaited only in part: held whole first,
  // a large upload would cost its size in memory.
  headGate::Wants wants;
  if (!firstReady_) {
    const protocol::http1::req::BodyWait bw{bodyLimit_,
                                            bodyLimit_ > 0 ? bodyLimit_ : kBodyWaitMost,
                                            preParsesForms_ ? kBodyWaitMost : 0};
    wants = [bw](std::string_view first) { return protocol::http1::req::BufferedWants(first, bw); };
  }
  auto gate = std::make_shared<headGate>(
      readTimeout_, protocol::http1::req::HeadTimeout(readTimeout_), ready, wants, readTimeout_);
  if (base::Error err = gate->Open()) {
    (void)ln->Close();
    return err;
  }
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    gate_ = gate;
  }
  common::tlog::SystemLogger().Infof("HTTP server listening on address=%s", ln->Address()->String());
  std::chrono::milliseconds delay{0};
  for (;;) {
    auto c = ln->Accept();
    if (!c.ok() && IsTemporaryAcceptError(c.err())) {
      // Out of descriptors (or a connection aborted before it was taken): the loop waits,
      // longer each time, and tries again; Shutdown ends the wait at once.
      delay = NextAcceptDelay(delay);
      common::tlog::SystemLogger().Warnf("Accept error: %s; retrying in %dms", c.err().Message(),
                                         static_cast<int64_t>(delay.count()));
      if (!ln->WaitClosed(delay)) continue;
      c = ln->Accept();  // the closed listener's error
    }
    if (!c.ok()) {
      // The listener closed by Shutdown: the loop ends as asked, no failure.
      if (ln->WaitClosed(std::chrono::milliseconds(0))) return nullptr;
      common::tlog::SystemLogger().Errorf("Error=%s", c.err().Message());
      return c.err();
    }
    delay = std::chrono::milliseconds::zero();
    if (!underCap(*gate)) {
      // Past the cap the connection is closed unserved: a flood of connections costs neither
      // threads nor descriptors beyond the cap, and the process keeps them for its own work.
      if (refused_.fetch_add(1) % 1000 == 0) {
        common::tlog::SystemLogger().Warnf("connection refused on %s: %d connections open already",
                                           ln->Address()->String(), static_cast<int64_t>(maxConnections_));
      }
      continue;  // the socket closes as its last reference goes
    }
    base::Context ctx = OnAccept_ ? OnAccept_((*c)->fd()) : base::Background();
    std::shared_ptr<TLSStream> tls = tlsCtx ? std::make_shared<TLSStream>(*c, tlsCtx) : nullptr;
    std::shared_ptr<Conn> conn =
        tls ? newTLSConn(tls, readBufferSize_) : newConn(*c, readBufferSize_);
    // A peer that connects and sends nothing (or stalls its handshake) is bounded like any other
    // wait for input.
    (void)conn->SetReadTimeout(readTimeout_);
    if (OnConnect_) ctx = OnConnect_(ctx, *conn);
    if (tls) {
      // The handshake's steps run on a thread once the client's first handshake record is
      // here, and again with each later arrival while it waits for more: a client that stalls
      // it (or sends nothing) holds no thread meanwhile. One that misses its deadline cannot
      // be answered before a handshake: it is closed.
      gate->Add(
          conn,
          [this, ctx, conn, tls](base::Time deadline) {
            if (!deadline.IsZero()) {
              (void)conn->Close();
              return;
            }
            const base::Duration limit = protocol::http1::req::HeadTimeout(readTimeout_);
            stepHandshake(ctx, conn, tls, base::Now().Add(limit));
          },
          headGate::Awaits::kClientHello);
      continue;
    }
    // The connection's thread starts once its first head is here: a client that sends its head
    // slowly (or nothing) holds no thread meanwhile; so do its next requests.
    conn->SetParkable([ready, wants](std::string_view buffered) {
      std::string_view first = buffered.substr(0, headGate::kPeekLimit);
      if (!ready(first)) return false;
      return !wants || wants(first) <= static_cast<int64_t>(buffered.size());
    });
    gate->Add(conn, [this, ctx, conn](base::Time deadline) { startServing(ctx, conn, deadline); });
  }
}

bool transport::underCap(headGate& gate) {
  if (maxConnections_ <= 0) return true;
  // A connection moves between the two counts both ways: the gate counts one it hands on until
  // its task counts as active, and a task parks its connection in the gate before it stops
  // counting. Reading the gate before and after the active count sees every connection in one
  // of the reads, whichever way it moved in between.
  const auto before = static_cast<int64_t>(gate.Held());
  const auto active = static_cast<int64_t>(active_.load());
  const auto after = static_cast<int64_t>(gate.Held());
  return std::max(before, after) + active < maxConnections_;
}

void transport::startServing(base::Context ctx, std::shared_ptr<Conn> conn, base::Time deadline) {
  conn->SetRestDeadline(deadline);
  active_.fetch_add(1);
  base::Error err = base::Go([this, ctx, conn] { serveConn(ctx, conn); }, {.name = "tamber-conn"});
  if (err) {
    (void)conn->Close();
    active_.fetch_sub(1);
  }
}

void transport::stepHandshake(base::Context ctx, std::shared_ptr<Conn> conn,
                              std::shared_ptr<TLSStream> tls, base::Time deadline) {
  active_.fetch_add(1);
  base::Error err = base::Go(
      [this, ctx, conn, tls, deadline] {
        if (tls->HandshakeStep()) {
          // Over (or it must wait to send): the connection is served on this thread.
          conn->SetRestDeadline(base::Time());
          serveConn(ctx, conn);
          return;
        }
        // The handshake waits for more of the client's input, in the gate.
        if (std::shared_ptr<headGate> g = gate()) {
          g->AwaitHandshake(
              conn,
              [this, ctx, conn, tls, deadline](base::Time late) {
                if (!late.IsZero()) {
                  (void)conn->Close();
                  return;
                }
                stepHandshake(ctx, conn, tls, deadline);
              },
              deadline);
        } else {
          (void)conn->Close();
        }
        active_.fetch_sub(1);
      },
      {.name = "tamber-conn"});
  if (err) {
    (void)conn->Close();
    active_.fetch_sub(1);
  }
}

void transport::serveConn(base::Context ctx, std::shared_ptr<Conn> conn) {
  {
    std::lock_guard<std::mutex> lock(servedMu_);
    served_.insert(conn.get());
  }
  // Leaving, the task unregisters its connection, hands a parked one to the watch, and only
  // then stops counting as active: a caller that waits for no active connection may destroy
  // the transport right after.
  struct unregister {
    transport* t;
    const base::Context& ctx;
    const std::shared_ptr<Conn>& c;
    ~unregister() {
      {
        std::lock_guard<std::mutex> lock(t->servedMu_);
        t->served_.erase(c.get());
      }
      t->parkIfAsked(ctx, c);
      t->active_.fetch_sub(1);
    }
  } unreg{this, ctx, conn};
  base::RunAndReportPanics([&] {
    if (senseClientDisconnection_) {
      auto [derived, cancel] = base::WithCancel(ctx);
      statefulConn sc(conn, newOnReadErrorFunc(cancel));
      (void)handler_(derived, static_cast<network::Conn*>(&sc));
      cancel();
    } else {
      (void)handler_(ctx, static_cast<network::Conn*>(conn.get()));
    }
  });
}

std::shared_ptr<headGate> transport::gate() {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return gate_;
}

void transport::parkIfAsked(const base::Context& ctx, const std::shared_ptr<Conn>& conn) {
  base::Duration writeTimeout;
  if (conn->TakeParkedSend(&writeTimeout)) {
    drain(ctx, conn, writeTimeout);
    return;
  }
  base::Duration idle;
  if (conn->TakeParked(&idle)) park(ctx, conn, idle);
}

void transport::drain(const base::Context& ctx, const std::shared_ptr<Conn>& conn,
                      base::Duration writeTimeout) {
  std::shared_ptr<headGate> g = gate();
  if (!g) {
    (void)conn->Close();
    return;
  }
  // The rest of the answer's body goes out from the gate, without a thread. Then the
  // connection is closed (a failure, the write time-out, or no keep-alive), or waits for its
  // next request, which may be here already.
  g->Drain(
      conn,
      [this, ctx, conn](base::Time) {
        base::Duration idle;
        if (!conn->KeepAfterSend(&idle)) {
          (void)conn->Close();
          return;
        }
        if (conn->HoldsWholeRequest()) {
          startServing(ctx, conn, base::Time());
          return;
        }
        park(ctx, conn, idle);
      },
      writeTimeout);
}

void transport::park(const base::Context& ctx, const std::shared_ptr<Conn>& conn,
                     base::Duration idle) {
  std::shared_ptr<headGate> gate = this->gate();
  if (!gate) {
    (void)conn->Close();
    return;
  }
  // Handed on with nothing buffered, the connection stayed idle past its limit, or its peer
  // closed: there is nothing to answer.
  gate->Park(
      conn,
      [this, ctx, conn](base::Time deadline) {
        if (conn->Len() == 0) {
          (void)conn->Close();
          return;
        }
        startServing(ctx, conn, deadline);
      },
      idle);
}

transport::~transport() {
  if (active_.load() > 0) closeServed();
  for (int i = 0; i < 300 && active_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (active_.load() > 0) {
    common::tlog::SystemLogger().Warnf("%d connection tasks still running as the transport goes", active_.load());
  }
  // The leaving tasks unregistered under this lock: taking it orders their last writes before
  // the members go.
  std::lock_guard<std::mutex> lock(servedMu_);
}

void transport::closeServed() {
  std::lock_guard<std::mutex> lock(servedMu_);
  for (Conn* c : served_) (void)c->Close();
}

base::Error transport::Shutdown(const base::Context& ctx) {
  struct Unlink {
    transport* t;
    ~Unlink() { (void)UnlinkUdsFile(t->network_, t->addr_); }
  } unlink{this};
  if (auto ln = Listener()) (void)ln->Close();
  // Connections whose first head is not here are closed at once.
  std::shared_ptr<headGate> gate;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    gate = gate_;
  }
  if (gate) gate->Close();
  // At the end of the wait the connections still served are closed, so that their tasks end
  // soon (a peer holding a half-sent request would otherwise keep its task for ever).
  struct closeRest {
    transport* t;
    ~closeRest() {
      if (t->active_.load() > 0) t->closeServed();
    }
  } rest{this};
  auto tick = std::chrono::nanoseconds(shutdownTicker.Nanoseconds());
  if (ctx.WaitFor(tick)) return ctx.Err();
  if (active_.load() <= 0) return nullptr;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (ctx.WaitFor(tick)) return ctx.Err();
    if (active_.load() <= 0) return nullptr;
    if (std::chrono::steady_clock::now() - start >
        std::chrono::nanoseconds(shutdownTimeout.Nanoseconds())) {
      return errShutdownTimeout();
    }
  }
}

base::Error transport::Close() {
  auto [ctx, cancel] = base::WithDeadline(base::Background(), std::chrono::steady_clock::now());
  base::Error err = Shutdown(ctx);
  cancel();
  return err;
}

statefulConn::~statefulConn() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return !watching_; });
}

void statefulConn::DetectConnectionClose() {
  (void)c_->SetReadDeadline(base::Time());
  {
    std::lock_guard<std::mutex> lock(mu_);
    watching_ = true;
  }
  base::Error err = base::Go(
      [this] {
        auto r = c_->Peek(1);
        if (!r.ok()) onReadError_(r.err());
        std::lock_guard<std::mutex> lock(mu_);
        watching_ = false;
        cv_.notify_all();
      },
      {.name = "tamber-watch"});
  if (err) {
    std::lock_guard<std::mutex> lock(mu_);
    watching_ = false;
  }
}

void statefulConn::AbortBlockingRead() {
  // A deadline that has always passed makes the watching Peek fail at once with a time-out.
  (void)c_->SetReadDeadline(base::Time::Unix(1, 0));
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return !watching_; });
}

std::function<void(const base::Error&)> newOnReadErrorFunc(base::CancelFunc cancel) {
  return [cancel](const base::Error& err) {
    if (IsTimeout(err) || base::Is(err, common::errors::ErrTimeout)) return;
    cancel();
  };
}

}  // namespace tamber::pkg::network::standard
