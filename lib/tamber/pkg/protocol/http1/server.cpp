#include "lib/tamber/pkg/protocol/http1/server.h"

#include <exception>
#include <vector>

#include "lib/base/panic.h"

#include "lib/tamber/internal/stats/tracer.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/common/tracer/stats/event.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/http1/ext/body_stream.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"
#include "lib/tamber/pkg/protocol/http1/resp/writer.h"

namespace tamber::pkg::protocol::http1 {

namespace errs = common::errors;
namespace tstats = common::tracer::stats;
using TraceRecorder = std::function<void(common::tracer::traceinfo::TraceInfo*, const base::Error&)>;

const base::Error& errUnexpectedEOF() {
  static const base::Error e(errs::NewPublic("unexpected EOF when reading request"));
  return e;
}
const base::Error& errIdleTimeout() {
  static const base::Error e(errs::New(errs::ErrIdleTimeout, errs::ErrorTypePrivate));
  return e;
}
const base::Error& errShortConnection() {
  static const base::Error e(errs::New(errs::ErrShortConnection, errs::ErrorTypePublic,
                                       std::string("server is going to close the connection")));
  return e;
}
const base::Error& errHijacked() {
  static const base::Error e(errs::New(errs::ErrHijacked, errs::ErrorTypePublic));
  return e;
}

bool requestContextPoolDisabled() {
  static const bool disabled = [] {
    auto r = common::utils::GetBoolFromEnv("TAMBER_DISABLE_REQUEST_CONTEXT_POOL");
    return r.ok() && *r;
  }();
  return disabled;
}

std::shared_ptr<Server> NewServer() { return std::make_shared<Server>(); }

namespace {

// The requests one connection is served on the poller thread before the others get a turn
// (their answers leave in one send).
constexpr int kRequestsPerTurn = 8;

TraceRecorder recorder(const tstats::Event& e) {
  return [&e](common::tracer::traceinfo::TraceInfo* ti, const base::Error& err) {
    internal::stats::Record(ti, e, err);
  };
}

void defaultErrorHandler(app::RequestContext& ctx, const base::Error& err) {
  if (base::Is(err, errs::ErrTimeout)) {
    ctx.AbortWithMsg("Request timeout", 408);
  } else if (base::Is(err, req::ErrHeadTooLarge())) {
    ctx.AbortWithMsg("Request Header Fields Too Large", 431);
  } else if (base::Is(err, errs::ErrBodyTooLarge)) {
    ctx.AbortWithMsg("Request Entity Too Large", 413);
  } else if (base::Is(err, req::ErrCodingNotImplemented())) {
    ctx.AbortWithMsg("Not Implemented", 501);
  } else {
    ctx.AbortWithMsg("Error when parsing request", 400);
  }
}

base::Error writeResponse(app::RequestContext& ctx, network::Writer& w) {
  if (network::ExtWriter* ew = ctx.Response.GetHijackWriter()) return ew->Finalize();
  return resp::Write(ctx.Response, w);
}

void writeErrorResponse(app::RequestContext& ctx, network::Writer* w, const std::string* serverName,
                        const base::Error& err) {
  defaultErrorHandler(ctx, err);
  if (serverName != nullptr) ctx.Response.Header.SetServerBytes(*serverName);
  ctx.SetConnectionClose();
  if (w == nullptr) w = ctx.GetWriter();
  (void)writeResponse(ctx, *w);
  (void)w->Flush();
}

bool shouldRecordInTraceError(const base::Error& err) {
  if (!err) return false;
  return !base::Is(err, errs::ErrIdleTimeout) && !base::Is(err, errs::ErrHijacked) &&
         !base::Is(err, errs::ErrShortConnection);
}

}  // namespace

base::Error Server::Serve(const base::Context& c, std::shared_ptr<network::Conn> conn) {
  const Option& o = Option_;
  const bool pooled = !requestContextPoolDisabled();
  std::unique_ptr<app::RequestContext> ctx =
      pooled ? Core_->GetCtxPool().Get() : std::make_unique<app::RequestContext>();
  common::tracer::Controller& traceCtl = Core_->GetTracer();
  // The handler's context: the connection's own, or the one a trace start made from it (kept
  // in traced), without a reference count change per request when tracing is off.
  base::Context traced;
  const base::Context* cc = &c;
  network::StatefulConn* stateful = conn->AsStateful();
  network::IdleWaiter* idleWaiter = conn->AsIdleWaiter();
  network::EventDriven* driven = conn->AsEventDriven();
  std::vector<TraceRecorder> eventsToTrigger;

  if (ctx->HTMLRender != o.HTMLRender) ctx->HTMLRender = o.HTMLRender;
  ctx->SetConn(conn);
  ctx->Request.SetIsTLS(o.TLS);
  ctx->SetEnableTrace(o.EnableTrace);
  const std::string* serverName = o.NoDefaultServerHeader ? nullptr : &o.ServerName;

  // One deadline for each whole head, bound to the connection's waits for input.
  req::HeadDeadline headDeadline;
  headDeadline.BoundConnReads = true;
  headDeadline.ReadTimeout = o.ReadTimeout;
  headDeadline.Timeout = req::HeadTimeout(o.ReadTimeout);

  network::Reader* zr = nullptr;
  network::Writer* zw = nullptr;
  int connRequestNum = 0;
  bool continueReadingRequest = true;
  base::Error err;
  // A request's trace is finished once: in the loop when the connection is
  // kept, otherwise by the exit step.
  bool traceOpen = false;

  auto pop = [&](const base::Error& e) {
    if (!o.EnableTrace || eventsToTrigger.empty()) return;
    TraceRecorder last = std::move(eventsToTrigger.back());
    eventsToTrigger.pop_back();
    last(ctx->GetTraceInfo(), e);
  };
  auto record = [&](const tstats::Event& e) {
    if (o.EnableTrace) internal::stats::Record(ctx->GetTraceInfo(), e, {});
  };
  auto push = [&](const tstats::Event& e) {
    if (o.EnableTrace) eventsToTrigger.push_back(recorder(e));
  };

  // The exit step, on every way out.
  auto exit = [&](base::Error final) -> base::Error {
    if (o.EnableTrace) {
      while (!eventsToTrigger.empty()) pop(final);
      if (traceOpen) {
        traceCtl.DoFinish(*cc, *ctx, shouldRecordInTraceError(final) ? final : base::Error());
      }
    }
    if (zr != nullptr && !base::Is(final, errs::ErrHijacked)) {
      (void)zr->Release();
      zr = nullptr;
    }
    if (!ctx->IsExiled()) {
      if (pooled) {
        ctx->Reset();
        Core_->GetCtxPool().Put(std::move(ctx));
      }
    }
    return final;
  };

  for (;;) {
    const bool sensing = stateful != nullptr;
    connRequestNum++;
    if (zr == nullptr) zr = ctx->GetReader();

    // A transport that serves requests as events has already been asked at the end of the
    // previous round whether the next request is here (and left the loop if not).
    if (connRequestNum > 1) {
      // Idle wait: a graceful shutdown closes idle connections at once.
      (void)ctx->GetConn()->SetReadTimeout(o.IdleTimeout);
      // A transport that knows idle waits closes them itself at shutdown;
      // for the others the engine's set of idle connections does.
      IdleConns* idle = idleWaiter == nullptr ? o.Idle.get() : nullptr;
      if (idle != nullptr && !idle->Enter(conn.get())) return exit(errIdleTimeout());
      if (idleWaiter != nullptr) idleWaiter->SetIdleWait(true);
      auto p = zr->Peek(4);
      if (idleWaiter != nullptr) idleWaiter->SetIdleWait(false);
      if (idle != nullptr) idle->Leave(conn.get());
      if (!p.ok() && base::Is(p.err(), errs::ErrMovesToTask)) {
        // On the poller thread, with less than a few bytes of the next request here: they
        // wait for the rest in the poller.
        (void)ctx->GetConn()->SetReadTimeout(o.ReadTimeout);
        driven->WaitForRest(headDeadline.Clock->Now().Add(headDeadline.Timeout),
                            req::kMaxRequestLineSize, req::kMaxRequestHeadSize);
        return exit({});
      }
      if (!p.ok()) return exit(errIdleTimeout());
      (void)ctx->GetConn()->SetReadTimeout(o.ReadTimeout);
    }

    // A head that started in an earlier call goes on under the deadline set then.
    const base::Time restAt = connRequestNum == 1 ? conn->TakeRestDeadline() : base::Time();
    auto waitForRest = [&]() {
      // The rest of the head is awaited in the poller, not on a task: a client that sends
      // its head slowly holds no thread.
      driven->WaitForRest(
          restAt.IsZero() ? headDeadline.Clock->Now().Add(headDeadline.Timeout) : restAt,
          req::kMaxRequestLineSize, req::kMaxRequestHeadSize);
      return exit({});
    };
    if (driven != nullptr && driven->OnPoller() && !driven->HandlersOnPoller()) {
      // Handlers do not run on the poller thread: it only waits for the head, and a task
      // serves (and traces) the request. A head that fails is read again below and answered.
      headDeadline.WholeRequest = headDeadline.HeadOnly = true;
      headDeadline.At = restAt;
      err = req::ReadHeader(ctx->Request.Header, *zr, headDeadline);
      if (err == req::ErrHeadIncomplete()) return waitForRest();
      if (base::Is(err, errs::ErrMovesToTask)) return exit({});
    }

    if (o.EnableTrace) {
      traced = traceCtl.DoStart(c, *ctx);
      cc = &traced;
      traceOpen = true;
      record(tstats::ReadHeaderStart());
      push(tstats::ReadHeaderFinish());
    }

    ctx->Response.Header.SetNoDefaultDate(o.NoDefaultDate);
    ctx->Response.Header.SetNoDefaultContentType(o.NoDefaultContentType);
    if (o.DisableHeaderNamesNormalizing) {
      ctx->Request.Header.DisableNormalizing();
      ctx->Response.Header.DisableNormalizing();
    }

    // On the poller thread only a request that is all here is served; the rest goes on in a
    // task, which parses it again from its start.
    headDeadline.WholeRequest = driven != nullptr && driven->OnPoller();
    headDeadline.HeadOnly = false;
    headDeadline.At = restAt;
    err = req::ReadHeader(ctx->Request.Header, *zr, headDeadline);
    if (err == req::ErrHeadIncomplete()) return waitForRest();
    if (base::Is(err, errs::ErrMovesToTask)) return exit({});
    // Whatever is answered now (the response, a 100 Continue, an error) is sent within the
    // write time-out.
    const bool timedWrites = o.WriteTimeout.Nanoseconds() > 0;
    if (timedWrites) (void)ctx->GetConn()->SetWriteTimeout(o.WriteTimeout);
    if (!err) {
      if (o.EnableTrace) {
        pop({});
        record(tstats::ReadBodyStart());
        push(tstats::ReadBodyFinish());
      }
      if (o.StreamRequestBody) {
        err = req::ReadBodyStream(ctx->Request, *zr, o.MaxRequestBodySize, o.GetOnly,
                                  !o.DisablePreParseMultipartForm);
      } else {
        err = req::ReadLimitBody(ctx->Request, *zr, o.MaxRequestBodySize, o.GetOnly,
                                 !o.DisablePreParseMultipartForm);
      }
    }
    if (o.EnableTrace && ctx->GetTraceInfo() != nullptr) {
      int64_t cl = ctx->Request.Header.ContentLength();
      int64_t recv = static_cast<int64_t>(ctx->Request.Header.RawHeaders().size()) + (cl >= 0 ? cl : 0);
      ctx->GetTraceInfo()->Stats()->SetRecvSize(static_cast<int>(recv));
      pop(err);
    }
    if (err) {
      if (base::Is(err, errs::ErrNothingRead)) return exit({});
      if (err == base::ErrEOF) return exit(errUnexpectedEOF());
      writeErrorResponse(*ctx, zw, serverName, err);
      return exit(err);
    }

    if (ctx->Request.MayContinue()) {
      // A body that is too large already by its length (and is not streamed) is refused
      // before the client is asked to send it.
      if (!o.StreamRequestBody && o.MaxRequestBodySize > 0 &&
          ctx->Request.Header.ContentLength() > o.MaxRequestBodySize) {
        writeErrorResponse(*ctx, zw, serverName, errs::ErrBodyTooLarge);
        return exit(errs::ErrBodyTooLarge);
      }
      if (o.ContinueHandler) {
        continueReadingRequest = o.ContinueHandler(ctx->Request.Header);
        if (!continueReadingRequest) ctx->SetStatusCode(417);
      }
      if (continueReadingRequest) {
        if (zw == nullptr) zw = ctx->GetWriter();
        if (auto w = zw->WriteBinary("HTTP/1.1 100 Continue\r\n\r\n"); w.err) return exit(w.err);
        if (base::Error ferr = zw->Flush()) return exit(ferr);
        if (zr == nullptr) zr = ctx->GetReader();
        if (o.StreamRequestBody) {
          err = req::ContinueReadBodyStream(ctx->Request, *zr, o.MaxRequestBodySize,
                                            !o.DisablePreParseMultipartForm);
        } else {
          err = req::ContinueReadBody(ctx->Request, *zr, o.MaxRequestBodySize,
                                      !o.DisablePreParseMultipartForm);
        }
        if (err) {
          writeErrorResponse(*ctx, zw, serverName, err);
          return exit(err);
        }
      }
    }

    bool connectionClose = o.DisableKeepalive || ctx->Request.Header.ConnectionClose();
    const bool isHTTP11 = ctx->Request.Header.IsHTTP11();
    if (serverName != nullptr) ctx->Response.Header.SetServerBytes(*serverName);

    if (o.EnableTrace) {
      record(tstats::ServerHandleStart());
      push(tstats::ServerHandleFinish());
    }
    const bool sensingNow = sensing && !ctx->Request.IsBodyStream();
    if (sensingNow) stateful->DetectConnectionClose();

    if (ctx->Request.IsURIParsed()) {
      common::tlog::SystemLogger().Warnf(
          "%s\n%s\n%s\n%s", std::string("Race detected."),
          std::string("Please be aware that the protocol.Request passed to handler is only valid "
                      "before the handler returns."),
          std::string("DO NOT attempt to keep and access protocol.Request after the handler returns."),
          std::string("Build and run the program with ThreadSanitizer (-fsanitize=thread) to find "
                      "the access."));
      return exit(base::New("race detected"));
    }

    try {
      Core_->ServeHTTP(*cc, *ctx);
    } catch (...) {
      // A handler that failed with no panic handler set: the client gets a
      // 500 and the connection closes, instead of a connection dropped
      // without a reply.
      base::PanicInfo info = base::DescribePanic(std::current_exception());
      common::tlog::SystemLogger().Errorf("Panic in handler: %s\n%s", info.value, info.stack);
      ctx->AbortWithMsg("Internal Server Error", 500);
      ctx->SetConnectionClose();
    }
    pop({});

    if (!Core_->IsRunning()) connectionClose = true;
    if (!ctx->IsGet() && ctx->IsHead()) ctx->Response.SkipBody = true;
    app::HijackHandler hijackHandler = ctx->GetHijackHandler();
    ctx->SetHijackHandler(nullptr);

    connectionClose = connectionClose || ctx->Response.ConnectionClose();
    if (connectionClose) {
      ctx->Response.Header.SetCanonical("Connection", "close");
    } else if (!isHTTP11) {
      ctx->Response.Header.SetCanonical("Connection", "keep-alive");
    }

    if (zw == nullptr) zw = ctx->GetWriter();
    // A body that took long to arrive does not shorten the time to send the answer.
    if (timedWrites) (void)ctx->GetConn()->SetWriteTimeout(o.WriteTimeout);
    if (o.EnableTrace) {
      record(tstats::WriteStart());
      push(tstats::WriteFinish());
    }
    if (base::Error werr = writeResponse(*ctx, *zw)) return exit(werr);
    if (o.EnableTrace && ctx->GetTraceInfo() != nullptr) {
      int64_t cl = ctx->Response.Header.ContentLength();
      int64_t sent = ctx->Response.Header.GetHeaderLength() + (cl > 0 ? cl : 0);
      ctx->GetTraceInfo()->Stats()->SetSendSize(static_cast<int>(sent));
    }
    if (sensingNow) stateful->AbortBlockingRead();
    if (zr != nullptr) {
      (void)zr->Release();
      zr = nullptr;
    }
    if (base::Error ferr = zw->Flush()) return exit(ferr);
    pop({});

    if (ctx->Request.IsBodyStream()) {
      std::shared_ptr<base::Reader> bs = ctx->RequestBodyStream();
      if (base::Error rerr = ext::ReleaseBodyStream(bs.get())) return exit(rerr);
    }

    if (hijackHandler) {
      if (base::Error terr = ctx->GetConn()->SetReadTimeout(base::Duration(0))) return exit(terr);
      if (o.HijackConnHandle && driven != nullptr && driven->OnPoller()) {
        // The taken-over connection may block: it goes to a task once this loop returned.
        auto handle = o.HijackConnHandle;
        driven->RunBlocking([handle, hijackHandler](std::shared_ptr<network::Conn> hc) {
          handle(std::move(hc), hijackHandler);
        });
      } else if (o.HijackConnHandle) {
        o.HijackConnHandle(ctx->GetConn(), hijackHandler);
      }
      return exit(errHijacked());
    }
    if (connectionClose) return exit(errShortConnection());
    if (o.IdleTimeout.Nanoseconds() == 0) return exit({});
    if (o.EnableTrace) {
      traceCtl.DoFinish(*cc, *ctx, shouldRecordInTraceError(err) ? err : base::Error());
      traceOpen = false;
    }
    if (driven != nullptr && driven->OnPoller() && connRequestNum >= kRequestsPerTurn &&
        ctx->GetReader()->Len() > 0) {
      // Pipelined requests are served one at a time, each of the poller's other connections
      // getting its turn in between.
      zr = ctx->GetReader();
      driven->YieldTurn();
      return exit({});
    }
    if (driven != nullptr && !driven->NextRequestReady()) {
      // The transport calls again when the next request arrives; till then the connection
      // has no task and the transport enforces the idle time-out. The exit's reset of the
      // context is the only one it needs. Input left behind (a part of the next request) may
      // hold peeked copies that a release frees; with nothing buffered, the release after the
      // response left nothing to free.
      if (ctx->GetReader()->Len() > 0) zr = ctx->GetReader();
      driven->ParkIdle(o.IdleTimeout);
      return exit({});
    }
    ctx->ResetWithoutConn();
  }
}

}  // namespace tamber::pkg::protocol::http1
