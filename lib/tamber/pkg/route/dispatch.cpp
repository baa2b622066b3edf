// Connection and request dispatch of the engine: the transporter's
// connection callback, the protocol choice, routing with its 301/307
// trailing-slash redirects and the 400, 404 and 405 replies, and hijacking.
#include <atomic>
#include <chrono>
#include <exception>

#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/route/engine.h"
#include "lib/tamber/pkg/route/hijack_conn.h"

namespace tamber::pkg::route {

namespace errs = common::errors;

namespace {

// These are the 24 bytes an HTTP/2 client sends first. Serve peeks exactly this many.
inline constexpr std::string_view StrClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

void redirectRequest(app::RequestContext& ctx) {
  // 307 makes the client repeat the same method and body, whereas after a 301 many clients turn a
  // POST into a GET.
  const int code = ctx.Request.Header.Method() == "GET" ? 301 : 307;
  // RequestURI returns a view into the URI's buffer, valid only until the URI changes, hence the
  // copy.
  const std::string uri(ctx.Request.URI()->RequestURI());
  ctx.Redirect(code, uri);
}

// Redirects to the same path with its final slash added or removed. The slash is changed before
// the query is put back: "/users" with "a=1" becomes "/users/?a=1". A cleaned prefix of "." counts
// as no prefix.
void redirectTrailingSlash(app::RequestContext& ctx) {
  std::string p(ctx.Request.URI()->Path());
  std::string prefix = common::utils::CleanPath(ctx.Request.Header.Peek("X-Forwarded-Prefix"));
  if (prefix != ".") p = prefix + "/" + p;
  std::string tmpURI = trailingSlashURL(p);
  std::string_view query = ctx.Request.URI()->QueryString();
  if (!query.empty()) {
    tmpURI += "?";
    tmpURI += query;
  }
  ctx.Request.SetRequestURI(tmpURI);
  redirectRequest(ctx);
}

// Looks the cleaned path up without regard to letter case. When nothing is found the request is
// left unchanged, so the caller can go on to its 405 and 404 checks.
bool redirectFixedPath(app::RequestContext& ctx, const node* root, bool fixTrailingSlash) {
  const std::string rPath = common::utils::CleanPath(ctx.Request.URI()->Path());
  auto [fixedPath, found] = root->findCaseInsensitivePath(rPath, fixTrailingSlash);
  if (!found) return false;
  ctx.Request.SetRequestURI(fixedPath);
  redirectRequest(ctx);
  return true;
}

}  // namespace

// "/a/" gives "/a", "/a" gives "/a/", and an empty path gives "/". The size test keeps a lone "/"
// from becoming empty.
std::string trailingSlashURL(std::string_view ts) {
  if (ts.size() > 1 && ts.back() == '/') return std::string(ts.substr(0, ts.size() - 1));
  std::string out(ts);
  out.push_back('/');
  return out;
}

namespace {

// A request the peer got wrong or let stall (a bad head or body, a time-out, a body past the
// limit, a peer that went away): the server did nothing wrong.
bool peerFault(const base::Error& err) {
  if (base::Is(err, errs::ErrTimeout) || base::Is(err, errs::ErrBodyTooLarge) ||
      base::Is(err, errs::ErrConnectionClosed) || base::Is(err, base::ErrUnexpectedEOF) ||
      base::Is(err, base::ErrEOF)) {
    return true;
  }
  // Of the remaining errors only those typed public are put on the peer; an error of another class
  // gives null here and is logged as the server's own.
  const errs::Error* e = base::As<errs::Error>(err);
  return e != nullptr && e->IsType(errs::ErrorTypePublic);
}

// Peers' faults are logged at Debug, with at most one Warn every badRequestWarnEvery that
// counts them: any peer can send many, and they must not flood the log.
constexpr auto badRequestWarnEvery = std::chrono::seconds(10);
// Both counters are shared by all connections, hence atomic.
std::atomic<int64_t> badRequestsSinceWarn{0};
// Steady-clock nanoseconds of the last Warn, with 0 for none yet.
std::atomic<int64_t> lastBadRequestWarn{0};

void logPeerFault(const base::Error& err, const std::string& rip) {
  common::tlog::SystemLogger().Debugf("Bad request error=%s, remoteAddr=%s", err.Message(), rip);
  const int64_t count = badRequestsSinceWarn.fetch_add(1) + 1;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = lastBadRequestWarn.load();
  if (last != 0 && now - last < std::chrono::nanoseconds(badRequestWarnEvery).count()) return;
  // Threads that read the same old time race here and one wins, so each period gets a single Warn.
  if (!lastBadRequestWarn.compare_exchange_strong(last, now)) return;
  // Subtracts only what is being reported. If count is 5 and two more faults have arrived
  // meanwhile, 2 stay for the next report; storing 0 would lose them.
  badRequestsSinceWarn.fetch_sub(count);
  common::tlog::SystemLogger().Warnf("%d bad request(s) from peers since the last report, the last: "
                                     "error=%s, remoteAddr=%s",
                                     count, err.Message(), rip);
}

}  // namespace

// Ends a connection after a failed serve: decides whether to log, at which level, and whether to
// close. The order of the tests matters, since the early returns keep expected endings out of the
// log.
void errProcess(network::Conn* conn, const base::Error& err) {
  if (!err || conn == nullptr) return;
  if (base::Is(err, errs::ErrShortConnection) || base::Is(err, errs::ErrIdleTimeout)) {
    (void)conn->Close();
    return;
  }
  // A hijacked connection now belongs to its handler, so it must not be closed here.
  if (base::Is(err, errs::ErrHijacked)) return;
  std::string rip;
  if (auto a = conn->RemoteAddr()) rip = a->String();
  // The connection's own handler gets the first say; when it returns true, nothing is logged here.
  if (auto* h = conn->AsSpecificErrorHandler()) {
    if (h->HandleSpecificError(err, rip)) {
      (void)conn->Close();
      return;
    }
  }
  if (base::Is(err, errs::ErrClosedHere)) {
    // The server closed it itself (a shutdown's deadline passed): no failure of anyone's.
    common::tlog::SystemLogger().Debugf("Connection closed by the server error=%s, remoteAddr=%s",
                                        err.Message(), rip);
  } else if (peerFault(err)) {
    logPeerFault(err, rip);
  } else {
    common::tlog::SystemLogger().Errorf("Error=%s, remoteAddr=%s", err.Message(), rip);
  }
  (void)conn->Close();
}

// The shared_ptrs made here have an empty owner, so they never delete the connection. For the same
// reason a server that keeps a copy does not keep the connection alive after this call.
base::Error Engine::onData(const base::Context& c, network::AnyConn* conn) {
  if (conn == nullptr) return {};
  // The transporter owns the connection for the whole call.
  if (network::Conn* nc = conn->AsConn()) return Serve(c, std::shared_ptr<network::Conn>(std::shared_ptr<void>(), nc));
  if (network::StreamConn* sc = conn->AsStreamConn()) {
    return ServeStream(c, std::shared_ptr<network::StreamConn>(std::shared_ptr<void>(), sc));
  }
  return {};
}

std::string versionToALNP(uint32_t v) {
  if (v == network::Version1 || v == network::Version2) return protocol::suite::HTTP3;
  if (v == network::VersionDraft29) return protocol::suite::HTTP3Draft29;
  return "";
}

// Prefers the server registered for the connection's QUIC version, then falls back to the plain
// HTTP/3 one. Errors go straight back to the caller, without errProcess.
base::Error Engine::ServeStream(const base::Context& c, std::shared_ptr<network::StreamConn> conn) {
  if (options_->ALPN && network::TLSConfigOf(options_->TLS)) {
    auto it = protocolStreamServers_.find(versionToALNP(conn->GetVersion()));
    if (it != protocolStreamServers_.end()) return it->second->Serve(c, conn);
  }
  auto it = protocolStreamServers_.find(protocol::suite::HTTP3);
  if (it != protocolStreamServers_.end()) return it->second->Serve(c, conn);
  return errs::ErrNotSupportProtocol;
}

// Runs the TLS handshake and returns the protocol agreed in it. A connection that is not TLS gives
// an empty name without an error.
base::Result<std::string> Engine::getNextProto(network::Conn& conn) {
  auto* tlsConn = dynamic_cast<network::ConnTLSer*>(&conn);
  if (tlsConn == nullptr) return std::string();
  // Set before the handshake so that a silent client cannot hold it open. A failure to set it is
  // only logged, and the handshake still runs.
  if (options_->ReadTimeout.Nanoseconds() > 0) {
    if (base::Error err = conn.SetReadTimeout(options_->ReadTimeout)) {
      common::tlog::SystemLogger().Errorf("BUG: error in SetReadDeadline=%s: error=%s",
                                          options_->ReadTimeout.String(), err.Message());
    }
  }
  if (base::Error err = tlsConn->Handshake()) return err;
  return tlsConn->ConnectionState().NegotiatedProtocol;
}

// The reply to a client that spoke plain HTTP to a TLS listener.
constexpr std::string_view plainHTTPOnTLSReply =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";

// Picks the server in a fixed order: HTTP/2 by its cleartext preface, then the protocol agreed in
// TLS, then HTTP/1. The first two fall through when no server is registered for them.
base::Error Engine::Serve(const base::Context& c, std::shared_ptr<network::Conn> conn) {
  serving_.fetch_add(1);
  // A destructor does the count-down so that it happens on every return and on an exception.
  // fetch_sub yields the old value, so 1 means this was the last call. Locking before the notify
  // stops the wake-up from slipping between a waiter's check and its sleep, if the waiter checks
  // under the same mutex.
  struct leave {
    Engine* e;
    ~leave() {
      if (e->serving_.fetch_sub(1) == 1 && e->servingWaited_.load()) {
        std::lock_guard l(e->servingMu_);
        e->servingCv_.notify_all();
      }
    }
  } done{this};
  base::Error err;
  if (options_->H2C) {
    // Peek must leave the bytes unread, as the server chosen next reads them again from the start.
    auto p = conn->Peek(static_cast<int>(StrClientPreface.size()));
    auto h2 = protocolServers_.find(protocol::suite::HTTP2);
    if (p.ok() && *p == StrClientPreface && h2 != protocolServers_.end()) {
      err = h2->second->Serve(c, conn);
      errProcess(conn.get(), err);
      return err;
    }
    common::tlog::SystemLogger().Warnf(
        "HTTP2 server is not loaded, request is going to fallback to HTTP1 server");
  }
  if (options_->ALPN && network::TLSConfigOf(options_->TLS)) {
    auto proto = getNextProto(*conn);
    if (proto.ok()) {
      auto it = protocolServers_.find(*proto);
      if (it != protocolServers_.end()) {
        err = it->second->Serve(c, conn);
        errProcess(conn.get(), err);
        return err;
      }
    } else if (base::Is(proto.err(), base::ErrEOF)) {
      // The peer left during the handshake; this counts as a normal end, with no log entry.
      return {};
    } else {
      err = proto.err();
      const auto* rh = base::As<network::RecordHeaderError>(err);
      // The reply goes out on the connection carried by the error, in plain text, because no TLS
      // session exists to send it through.
      if (rh != nullptr && rh->Conn && common::utils::TLSRecordHeaderLooksLikeHTTP(rh->RecordHeader)) {
        (void)rh->Conn->Write(plainHTTPOnTLSReply.data(), plainHTTPOnTLSReply.size());
        (void)rh->Conn->Close();
      }
      errProcess(conn.get(), err);
      return err;
    }
  }
  if (h1_ == nullptr) {
    err = errs::ErrNotSupportProtocol;
  } else {
    err = h1_->Serve(c, conn);
  }
  if (err) errProcess(conn.get(), err);
  return err;
}

// Runs the handlers already set on ctx with the error status in place. The default body is added
// only if they kept the status and wrote neither body nor stream, so a custom 404 page wins.
void Engine::serveError(const base::Context& c, app::RequestContext& ctx, int code,
                        std::string_view body) {
  ctx.SetStatusCode(code);
  ctx.Next(c);
  if (ctx.Response.StatusCode() == code && !ctx.Response.HasBodyBytes() &&
      !ctx.Response.IsBodyStream()) {
    ctx.Response.Header.SetContentType("text/plain");
    ctx.Response.SetBody(body);
  }
}

void Engine::ServeHTTP(const base::Context& c, app::RequestContext& ctx) {
  // A lambda, so that the same steps can run with or without the try block below.
  auto dispatch = [&] {
    std::string_view rPath = ctx.Request.URI()->Path();
    // HTTP/1.1 demands a Host; older versions and CONNECT are let through.
    if (ctx.Request.URI()->Host().empty() && ctx.Request.Header.IsHTTP11() &&
        !ctx.Request.Header.IsConnect()) {
      ctx.SetHandlersRef(&Handlers);
      serveError(c, ctx, 400, requiredHostBody);
      return;
    }
    const std::string_view httpMethod = ctx.Request.Header.Method();
    bool unescape = false;
    // Declared at this level because rPath may view it until the end of the dispatch.
    std::string cleaned;
    if (options_->UseRawPath) {
      rPath = ctx.Request.URI()->PathOriginal();
      // The raw path still holds its percent escapes, so the parameter values may need decoding
      // during the lookup.
      unescape = options_->UnescapePathValues;
    }
    if (options_->RemoveExtraSlash) {
      cleaned = common::utils::CleanPath(rPath);
      rPath = cleaned;
    }
    if (rPath.empty() || rPath[0] != '/') {
      ctx.SetHandlersRef(&Handlers);
      serveError(c, ctx, 400, default400Body);
      return;
    }
    // Room for the route with the most parameters; a context that already has it keeps its
    // storage.
    if (ctx.Params.capacity() < maxParams_) {
      route::param::Params fresh;
      fresh.reserve(maxParams_);
      ctx.Params = std::move(fresh);
    }
    if (const router* t = trees_.get(httpMethod)) {
      nodeValue value = t->find(rPath, &ctx.Params, unescape);
      if (value.handlers != nullptr && !value.handlers->empty()) {
        ctx.SetHandlersRef(value.handlers);
        ctx.SetFullPath(value.fullPath);
        ctx.Next(c);
        return;
      }
      // A CONNECT target is not a path to correct, and "/" has no slash to drop.
      if (httpMethod != "CONNECT" && rPath != "/") {
        if (value.tsr && options_->RedirectTrailingSlash) {
          redirectTrailingSlash(ctx);
          return;
        }
        if (options_->RedirectFixedPath &&
            redirectFixedPath(ctx, t->root.get(), options_->RedirectFixedPath)) {
          return;
        }
      }
    }
    // Only after the request's own method has failed are the other trees tried. Their parameters
    // go to a scratch list, so ctx does not receive values from a route that will not run.
    if (options_->HandleMethodNotAllowed) {
      for (const auto& tree : trees_) {
        if (tree->method == httpMethod) continue;
        route::param::Params scratch;
        scratch.reserve(maxParams_);
        const app::HandlersChain* found = tree->find(rPath, &scratch, unescape).handlers;
        if (found != nullptr && !found->empty()) {
          ctx.SetHandlersRef(&allNoMethod_);
          serveError(c, ctx, 405, default405Body);
          return;
        }
      }
    }
    ctx.SetHandlersRef(&allNoRoute_);
    serveError(c, ctx, 404, default404Body);
  };
  // Without a PanicHandler exceptions pass on to the caller of ServeHTTP.
  if (!PanicHandler) {
    dispatch();
    return;
  }
  try {
    dispatch();
  } catch (...) {
    // The handler gets a fresh background context, not the request's own.
    PanicHandler(base::Background(), ctx);
  }
}

// Runs the hijack handler to its end on this thread, then closes the connection. With
// KeepHijackedConns set, closing is left to whoever holds the wrapper.
void Engine::HijackConnHandle(std::shared_ptr<network::Conn> c, app::HijackHandler h) {
  auto wrapper = std::make_shared<hijackConn>(c, KeepHijackedConns);
  h(wrapper);
  if (!KeepHijackedConns) (void)c->Close();
}

}  // namespace tamber::pkg::route
