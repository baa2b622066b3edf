#include "lib/tamber/pkg/protocol/http1/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "lib/base/panic.h"
#include "lib/base/tick_meter.h"

#include "lib/tamber/internal/stats/tracer.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/common/tracer/stats/event.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/http1/ext/body.h"
#include "lib/tamber/pkg/protocol/http1/ext/body_stream.h"
#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/http1/req/body_wait.h"
#include "lib/tamber/pkg/protocol/http1/req/form_bound.h"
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

// One connection's conversation: the state the steps of serving it share. It lives for one
// call of Serve, on the thread that makes it. Each step returns nothing to go on, or the error
// the conversation ends with (a null error ends it cleanly).
class Conversation {
 public:
  Conversation(const Option& o, suite::Core* core, const base::Context& c,
               std::shared_ptr<network::Conn> conn)
      : o_(o),
        core_(core),
        c_(c),
        cc_(&c),
        conn_(std::move(conn)),
        pooled_(!requestContextPoolDisabled()),
        traceCtl_(core->GetTracer()),
        stateful_(conn_->AsStateful()),
        idleWaiter_(conn_->AsIdleWaiter()),
        driven_(conn_->AsEventDriven()),
        serverName_(o.NoDefaultServerHeader ? nullptr : &o.ServerName) {
    ctx_ = pooled_ ? core_->GetCtxPool().Get() : std::make_unique<app::RequestContext>();
    if (ctx_->HTMLRender != o_.HTMLRender) ctx_->HTMLRender = o_.HTMLRender;
    ctx_->SetConn(conn_);
    ctx_->Request.SetIsTLS(o_.TLS);
    ctx_->SetEnableTrace(o_.EnableTrace);
    // One deadline for each whole head, bound to the connection's waits for input.
    headDeadline_.BoundConnReads = true;
    headDeadline_.ReadTimeout = o_.ReadTimeout;
    headDeadline_.Timeout = req::HeadTimeout(o_.ReadTimeout);
  }

  base::Error Run();

 private:
  using Outcome = std::optional<base::Error>;

  Outcome awaitNextRequest();
  Outcome awaitHeadOnPoller();
  Outcome awaitBodyOnPoller();
  void startTrace();
  void applyHeaderOptions();
  Outcome readRequest();
  Outcome answerContinue();
  Outcome refuseCutForm();
  Outcome handle();
  Outcome writeAnswer(bool hijacking);
  bool sendsBodyParked(bool hijacking);
  base::Error sendBody(bool* parked);
  base::Error takeOver(const app::HijackHandler& hijackHandler);
  Outcome keepAlive();
  base::Error waitForRest();
  base::Error finish(base::Error final);

  bool onPoller() const { return driven_ != nullptr && driven_->OnPoller(); }
  // The answer names the server (unless the options say not to); an answer the engine writes
  // in place of the handler's is named again.
  void stampServer() {
    if (serverName_ != nullptr) ctx_->Response.Header.SetServerBytes(*serverName_);
  }
  base::Time restDeadline() const {
    return restAt_.IsZero() ? headDeadline_.Clock->Now().Add(headDeadline_.Timeout) : restAt_;
  }
  void pop(const base::Error& e);
  void record(const tstats::Event& e);
  void push(const tstats::Event& e);

  const Option& o_;
  suite::Core* core_;
  const base::Context& c_;
  // The handler's context: the connection's own, or the one a trace start made from it (kept
  // in traced_), without a reference count change per request when tracing is off.
  base::Context traced_;
  const base::Context* cc_;
  std::shared_ptr<network::Conn> conn_;
  const bool pooled_;
  std::unique_ptr<app::RequestContext> ctx_;
  common::tracer::Controller& traceCtl_;
  network::StatefulConn* stateful_;
  network::IdleWaiter* idleWaiter_;
  network::EventDriven* driven_;
  const std::string* serverName_;
  std::vector<TraceRecorder> eventsToTrigger_;
  req::HeadDeadline headDeadline_;

  network::Reader* zr_ = nullptr;
  network::Writer* zw_ = nullptr;
  int connRequestNum_ = 0;
  // A request's trace is finished once: in the loop when the connection is kept, otherwise
  // by finish.
  bool traceOpen_ = false;
  // Per request: where a head that started in an earlier call must be complete, whether
  // answers are sent within the write time-out, whether the connection closes after the
  // answer, whether it speaks HTTP/1.1, and whether the connection is watched for a close
  // while the handler runs.
  base::Time restAt_;
  bool timedWrites_ = false;
  bool connectionClose_ = false;
  bool isHTTP11_ = false;
  bool sensingNow_ = false;
};

void Conversation::pop(const base::Error& e) {
  if (!o_.EnableTrace || eventsToTrigger_.empty()) return;
  TraceRecorder last = std::move(eventsToTrigger_.back());
  eventsToTrigger_.pop_back();
  last(ctx_->GetTraceInfo(), e);
}

void Conversation::record(const tstats::Event& e) {
  if (o_.EnableTrace) internal::stats::Record(ctx_->GetTraceInfo(), e, {});
}

void Conversation::push(const tstats::Event& e) {
  if (o_.EnableTrace) eventsToTrigger_.push_back(recorder(e));
}

// The exit step, on every way out.
base::Error Conversation::finish(base::Error final) {
  if (o_.EnableTrace) {
    while (!eventsToTrigger_.empty()) pop(final);
    if (traceOpen_) {
      traceCtl_.DoFinish(*cc_, *ctx_, shouldRecordInTraceError(final) ? final : base::Error());
    }
  }
  if (zr_ != nullptr && !base::Is(final, errs::ErrHijacked)) {
    (void)zr_->Release();
    zr_ = nullptr;
  }
  if (!ctx_->IsExiled()) {
    if (pooled_) {
      ctx_->Reset();
      core_->GetCtxPool().Put(std::move(ctx_));
    }
  }
  return final;
}

// The rest of the head is awaited in the poller, not on a task: a client that sends its head
// slowly holds no thread.
base::Error Conversation::waitForRest() {
  driven_->WaitForRest(restDeadline(), req::kMaxRequestLineSize, req::kMaxRequestHeadSize);
  return finish({});
}

// The wait for a kept connection's next request, within the idle time-out.
Conversation::Outcome Conversation::awaitNextRequest() {
  // Idle wait: a graceful shutdown closes idle connections at once.
  (void)ctx_->GetConn()->SetReadTimeout(o_.IdleTimeout);
  // A transport that knows idle waits closes them itself at shutdown; for the others the
  // engine's set of idle connections does.
  IdleConns* idle = idleWaiter_ == nullptr ? o_.Idle.get() : nullptr;
  if (idle != nullptr && !idle->Enter(conn_.get())) return finish(errIdleTimeout());
  if (idleWaiter_ != nullptr) idleWaiter_->SetIdleWait(true);
  auto p = zr_->Peek(4);
  if (idleWaiter_ != nullptr) idleWaiter_->SetIdleWait(false);
  if (idle != nullptr) idle->Leave(conn_.get());
  if (!p.ok() && base::Is(p.err(), errs::ErrMovesToTask)) {
    // On the poller thread, with less than a few bytes of the next request here: they wait
    // for the rest in the poller.
    (void)ctx_->GetConn()->SetReadTimeout(o_.ReadTimeout);
    driven_->WaitForRest(headDeadline_.Clock->Now().Add(headDeadline_.Timeout),
                         req::kMaxRequestLineSize, req::kMaxRequestHeadSize);
    return finish({});
  }
  if (!p.ok()) return finish(errIdleTimeout());
  (void)ctx_->GetConn()->SetReadTimeout(o_.ReadTimeout);
  return std::nullopt;
}

// Where handlers do not run on the poller thread, it only waits for the head, and a task serves
// (and traces) the request. A head that fails is read again by readRequest and answered.
Conversation::Outcome Conversation::awaitHeadOnPoller() {
  if (!onPoller() || driven_->HandlersOnPoller()) return std::nullopt;
  headDeadline_.WholeRequest = headDeadline_.HeadOnly = true;
  headDeadline_.At = restAt_;
  base::Error err = req::ReadHeader(ctx_->Request.Header, *zr_, headDeadline_);
  if (err && err == req::ErrHeadIncomplete()) return waitForRest();
  if (err && base::Is(err, errs::ErrMovesToTask)) {
    if (Outcome out = awaitBodyOnPoller()) return out;
    return finish({});
  }
  return std::nullopt;
}

// On the poller thread, with the head whole: a body of known length that is not all here is
// awaited in the poller (its first kBodyWaitOnPoller bytes), without a task, within the read
// time-out of each arrival. Nothing when the request is ready for a task.
Conversation::Outcome Conversation::awaitBodyOnPoller() {
  const int64_t buffered = zr_->Len();
  std::string_view first =
      ext::MustPeekBuffered(*zr_, std::min<int64_t>(buffered, req::kMaxRequestHeadSize + 1));
  const int64_t want =
      req::BufferedWants(first, {o_.MaxRequestBodySize, req::kBodyWaitOnPoller});
  if (want <= buffered) return std::nullopt;
  driven_->WaitForBody(o_.ReadTimeout, want);
  return finish({});
}

void Conversation::startTrace() {
  if (!o_.EnableTrace) return;
  traced_ = traceCtl_.DoStart(c_, *ctx_);
  cc_ = &traced_;
  traceOpen_ = true;
  record(tstats::ReadHeaderStart());
  push(tstats::ReadHeaderFinish());
}

void Conversation::applyHeaderOptions() {
  ctx_->Response.Header.SetNoDefaultDate(o_.NoDefaultDate);
  ctx_->Response.Header.SetNoDefaultContentType(o_.NoDefaultContentType);
  if (o_.DisableHeaderNamesNormalizing) {
    ctx_->Request.Header.DisableNormalizing();
    ctx_->Response.Header.DisableNormalizing();
  }
}

// The head and (unless the client waits for "100 Continue") the body; a request that fails
// here is answered with its error and ends the conversation.
Conversation::Outcome Conversation::readRequest() {
  // On the poller thread only a request that is all here is served; the rest goes on in a
  // task, which parses it again from its start.
  headDeadline_.WholeRequest = onPoller();
  headDeadline_.HeadOnly = false;
  headDeadline_.At = restAt_;
  base::Error err = req::ReadHeader(ctx_->Request.Header, *zr_, headDeadline_);
  if (err && err == req::ErrHeadIncomplete()) return waitForRest();
  if (err && base::Is(err, errs::ErrMovesToTask)) {
    if (Outcome out = awaitBodyOnPoller()) return out;
    return finish({});
  }
  // Whatever is answered now (the response, a 100 Continue, an error) is sent within the
  // write time-out.
  timedWrites_ = o_.WriteTimeout.Nanoseconds() > 0;
  if (timedWrites_) (void)ctx_->GetConn()->SetWriteTimeout(o_.WriteTimeout);
  if (!err) {
    if (o_.EnableTrace) {
      pop({});
      record(tstats::ReadBodyStart());
      push(tstats::ReadBodyFinish());
    }
    // A request handed on when the wait for its body passed its deadline: the body's reads
    // end there too, and the client is answered 408 at once. One handed on before it (its
    // awaited part came, and handlers run on tasks) reads the rest within the read time-out.
    const bool bodyLate =
        !restAt_.IsZero() && !onPoller() && !headDeadline_.Clock->Now().Before(restAt_);
    if (bodyLate) (void)ctx_->GetConn()->SetReadDeadline(restAt_);
    if (o_.StreamRequestBody) {
      err = req::ReadBodyStream(ctx_->Request, *zr_, o_.MaxRequestBodySize, o_.GetOnly,
                                !o_.DisablePreParseMultipartForm);
    } else {
      err = req::ReadLimitBody(ctx_->Request, *zr_, o_.MaxRequestBodySize, o_.GetOnly,
                               !o_.DisablePreParseMultipartForm);
    }
    if (bodyLate) (void)ctx_->GetConn()->SetReadTimeout(o_.ReadTimeout);
  }
  if (o_.EnableTrace && ctx_->GetTraceInfo() != nullptr) {
    int64_t cl = ctx_->Request.Header.ContentLength();
    int64_t recv =
        static_cast<int64_t>(ctx_->Request.Header.RawHeaders().size()) + (cl >= 0 ? cl : 0);
    ctx_->GetTraceInfo()->Stats()->SetRecvSize(static_cast<int>(recv));
    pop(err);
  }
  if (!err) return std::nullopt;
  if (base::Is(err, errs::ErrNothingRead)) return finish({});
  if (err == base::ErrEOF) return finish(errUnexpectedEOF());
  writeErrorResponse(*ctx_, zw_, serverName_, err);
  return finish(err);
}

// A client that waits for "100 Continue" before its body: it is refused at once (too large, or
// by the continue handler with 417), or asked for the body, which is read here.
Conversation::Outcome Conversation::answerContinue() {
  if (!ctx_->Request.MayContinue()) return std::nullopt;
  // A body that is too large already by its length (and is not streamed) is refused before
  // the client is asked to send it.
  if (!o_.StreamRequestBody && o_.MaxRequestBodySize > 0 &&
      ctx_->Request.Header.ContentLength() > o_.MaxRequestBodySize) {
    writeErrorResponse(*ctx_, zw_, serverName_, errs::ErrBodyTooLarge);
    return finish(errs::ErrBodyTooLarge);
  }
  if (o_.ContinueHandler && !o_.ContinueHandler(ctx_->Request.Header)) {
    ctx_->SetStatusCode(417);
    return std::nullopt;
  }
  if (zw_ == nullptr) zw_ = ctx_->GetWriter();
  if (auto w = zw_->WriteBinary("HTTP/1.1 100 Continue\r\n\r\n"); w.err) return finish(w.err);
  if (base::Error ferr = zw_->Flush()) return finish(ferr);
  if (zr_ == nullptr) zr_ = ctx_->GetReader();
  base::Error err;
  if (o_.StreamRequestBody) {
    err = req::ContinueReadBodyStream(ctx_->Request, *zr_, o_.MaxRequestBodySize,
                                      !o_.DisablePreParseMultipartForm);
  } else {
    err = req::ContinueReadBody(ctx_->Request, *zr_, o_.MaxRequestBodySize,
                                !o_.DisablePreParseMultipartForm);
  }
  if (!err) return std::nullopt;
  writeErrorResponse(*ctx_, zw_, serverName_, err);
  return finish(err);
}

// A body read whole that holds more form arguments than are kept is answered 400 before any
// handler reads a form that lost its later fields.
Conversation::Outcome Conversation::refuseCutForm() {
  base::Error err = req::RefuseCutForm(ctx_->Request);
  if (!err) return std::nullopt;
  writeErrorResponse(*ctx_, zw_, serverName_, err);
  return finish(err);
}

// The engine's handlers, with the connection watched for a close while they run.
Conversation::Outcome Conversation::handle() {
  connectionClose_ = o_.DisableKeepalive || ctx_->Request.Header.ConnectionClose();
  isHTTP11_ = ctx_->Request.Header.IsHTTP11();
  stampServer();

  if (o_.EnableTrace) {
    record(tstats::ServerHandleStart());
    push(tstats::ServerHandleFinish());
  }
  sensingNow_ = stateful_ != nullptr && !ctx_->Request.IsBodyStream();
  if (sensingNow_) stateful_->DetectConnectionClose();

  if (ctx_->Request.IsURIParsed()) {
    common::tlog::SystemLogger().Warnf(
        "%s\n%s\n%s\n%s", std::string("Race detected."),
        std::string("Please be aware that the protocol.Request passed to handler is only valid "
                    "before the handler returns."),
        std::string("DO NOT attempt to keep and access protocol.Request after the handler returns."),
        std::string("Build and run the program with ThreadSanitizer (-fsanitize=thread) to find "
                    "the access."));
    return finish(base::New("race detected"));
  }

  // An event-driven transport learns how long its handlers run (it may move them off its
  // poller thread).
  const base::TickMeter& meter = base::TickMeter::Get();
  const int64_t handlerStart = driven_ != nullptr ? meter.Now() : 0;
  // A handler that failed with no panic handler set: the client gets a 500 and the connection
  // closes, instead of a connection dropped without a reply.
  auto failed = [this] {
    ctx_->AbortWithMsg("Internal Server Error", 500);
    stampServer();
    ctx_->SetConnectionClose();
  };
  try {
    core_->ServeHTTP(*cc_, *ctx_);
  } catch (const common::errors::FailurePanic& p) {
    common::tlog::SystemLogger().Errorf("Panic in handler: %s", p.Value());
    failed();
  } catch (...) {
    base::PanicInfo info = base::DescribePanic(std::current_exception());
    common::tlog::SystemLogger().Errorf("Panic in handler: %s\n%s", info.value, info.stack);
    failed();
  }
  // A success answered from a form read only in part (its accessors have no error to give):
  // the client learns that the request was not taken whole, and the handler does not take the
  // connection over. An answer already handed to a writer of its own, or one that is an error
  // already, stands.
  if (ctx_->Request.FormIncomplete() && ctx_->Response.StatusCode() < 400 &&
      ctx_->Response.GetHijackWriter() == nullptr) {
    ctx_->AbortWithMsg("Error when parsing request", 400);
    stampServer();
    ctx_->SetHijackHandler(nullptr);
  }
  if (driven_ != nullptr) driven_->HandlerRan(handlerStart, meter.Now());
  pop({});
  return std::nullopt;
}

// The response, with the connection header the keep-alive decision asks for, written and
// flushed within the write time-out; then a streamed request body is let go.
Conversation::Outcome Conversation::writeAnswer(bool hijacking) {
  if (!core_->IsRunning()) connectionClose_ = true;
  if (!ctx_->IsGet() && ctx_->IsHead()) ctx_->Response.SkipBody = true;

  connectionClose_ = connectionClose_ || ctx_->Response.ConnectionClose();
  if (connectionClose_) {
    ctx_->Response.Header.SetCanonical("Connection", "close");
  } else if (!isHTTP11_) {
    ctx_->Response.Header.SetCanonical("Connection", "keep-alive");
  }

  if (zw_ == nullptr) zw_ = ctx_->GetWriter();
  // A body that took long to arrive does not shorten the time to send the answer.
  if (timedWrites_) (void)ctx_->GetConn()->SetWriteTimeout(o_.WriteTimeout);
  if (o_.EnableTrace) {
    record(tstats::WriteStart());
    push(tstats::WriteFinish());
  }
  if (sendsBodyParked(hijacking)) {
    bool parked = false;
    if (base::Error werr = sendBody(&parked)) return finish(werr);
    if (parked) {
      // The rest of the body goes out with no task; then the transport keeps the connection
      // for its next request or closes it, as decided here.
      if (ctx_->Request.IsBodyStream()) {
        std::shared_ptr<base::Reader> bs = ctx_->RequestBodyStream();
        (void)ext::ReleaseBodyStream(bs.get());
      }
      return finish({});
    }
  } else if (base::Error werr = writeResponse(*ctx_, *zw_)) {
    return finish(werr);
  }
  if (o_.EnableTrace && ctx_->GetTraceInfo() != nullptr) {
    int64_t cl = ctx_->Response.Header.ContentLength();
    int64_t sent = ctx_->Response.Header.GetHeaderLength() + (cl > 0 ? cl : 0);
    ctx_->GetTraceInfo()->Stats()->SetSendSize(static_cast<int>(sent));
  }
  if (sensingNow_) stateful_->AbortBlockingRead();
  if (zr_ != nullptr) {
    (void)zr_->Release();
    zr_ = nullptr;
  }
  if (base::Error ferr = zw_->Flush()) return finish(ferr);
  pop({});

  if (ctx_->Request.IsBodyStream()) {
    std::shared_ptr<base::Reader> bs = ctx_->RequestBodyStream();
    if (base::Error rerr = ext::ReleaseBodyStream(bs.get())) return finish(rerr);
  }
  return std::nullopt;
}

// Whether the answer's body is a stream of known length that the transport may send with no
// task once the socket is full (a client that does not read then holds no thread): not for
// a connection taken over after the answer, a body written by the handler, or a traced one.
bool Conversation::sendsBodyParked(bool hijacking) {
  Response& r = ctx_->Response;
  if (hijacking || o_.EnableTrace || driven_ == nullptr || !driven_->SendsBodiesParked()) {
    return false;
  }
  if (!r.IsBodyStream() || r.MustSkipBody() || r.GetHijackWriter() != nullptr) return false;
  if (r.Header.ContentLength() >= 0) return true;
  return ext::LimitedReaderSize(*r.BodyStream()) >= 0;
}

// The head and as much of the body as the socket takes; *parked when the rest waits for it.
base::Error Conversation::sendBody(bool* parked) {
  Response& r = ctx_->Response;
  std::shared_ptr<base::Reader> body = r.BodyStream();
  int64_t size = r.Header.ContentLength();
  if (size < 0) {
    size = ext::LimitedReaderSize(*body);
    r.Header.SetContentLength(size);
  }
  if (base::Error err = resp::WriteHeader(r.Header, *zw_)) return err;
  if (zr_ != nullptr) {
    (void)zr_->Release();
    zr_ = nullptr;
  }
  const bool keep = !connectionClose_ && o_.IdleTimeout.Nanoseconds() != 0;
  base::Error err = driven_->SendBody(body, size, keep, o_.IdleTimeout,
                                      timedWrites_ ? o_.WriteTimeout : base::Duration(), parked);
  if (*parked) {
    r.DropBodyStream();
    return nullptr;
  }
  base::Error closeErr = r.CloseBodyStream();
  return err ? err : closeErr;
}

// A handler that took the connection over gets it once the answer left; the conversation
// ends.
base::Error Conversation::takeOver(const app::HijackHandler& hijackHandler) {
  if (base::Error terr = ctx_->GetConn()->SetReadTimeout(base::Duration(0))) return finish(terr);
  if (o_.HijackConnHandle && onPoller()) {
    // The taken-over connection may block: it goes to a task once this loop returned.
    auto handle = o_.HijackConnHandle;
    driven_->RunBlocking([handle, hijackHandler](std::shared_ptr<network::Conn> hc) {
      handle(std::move(hc), hijackHandler);
    });
  } else if (o_.HijackConnHandle) {
    o_.HijackConnHandle(ctx_->GetConn(), hijackHandler);
  }
  return finish(errHijacked());
}

// After an answer: the connection closes, or is kept for the next request (here, or parked in
// a transport that calls again when it arrives).
Conversation::Outcome Conversation::keepAlive() {
  if (connectionClose_) return finish(errShortConnection());
  if (o_.IdleTimeout.Nanoseconds() == 0) return finish({});
  if (o_.EnableTrace) {
    traceCtl_.DoFinish(*cc_, *ctx_, base::Error());
    traceOpen_ = false;
  }
  if (onPoller() && connRequestNum_ >= kRequestsPerTurn && ctx_->GetReader()->Len() > 0) {
    // Pipelined requests are served one at a time, each of the poller's other connections
    // getting its turn in between.
    zr_ = ctx_->GetReader();
    driven_->YieldTurn();
    return finish({});
  }
  if (driven_ != nullptr && !driven_->NextRequestReady()) {
    // The transport calls again when the next request arrives; till then the connection has
    // no task and the transport enforces the idle time-out. The exit's reset of the context is
    // the only one it needs. Input left behind (a part of the next request) may hold peeked
    // copies that a release frees; with nothing buffered, the release after the response
    // left nothing to free.
    if (ctx_->GetReader()->Len() > 0) zr_ = ctx_->GetReader();
    driven_->ParkIdle(o_.IdleTimeout);
    return finish({});
  }
  ctx_->ResetWithoutConn();
  return std::nullopt;
}

base::Error Conversation::Run() {
  for (;;) {
    connRequestNum_++;
    if (zr_ == nullptr) zr_ = ctx_->GetReader();
    // A transport that serves requests as events has already been asked at the end of the
    // previous round whether the next request is here (and left the loop if not).
    if (connRequestNum_ > 1) {
      if (Outcome out = awaitNextRequest()) return *out;
    }
    // A head that started in an earlier call goes on under the deadline set then.
    restAt_ = connRequestNum_ == 1 ? conn_->TakeRestDeadline() : base::Time();
    if (Outcome out = awaitHeadOnPoller()) return *out;
    startTrace();
    applyHeaderOptions();
    if (Outcome out = readRequest()) return *out;
    if (Outcome out = answerContinue()) return *out;
    if (Outcome out = refuseCutForm()) return *out;
    if (Outcome out = handle()) return *out;
    app::HijackHandler hijackHandler = ctx_->GetHijackHandler();
    ctx_->SetHijackHandler(nullptr);
    if (Outcome out = writeAnswer(static_cast<bool>(hijackHandler))) return *out;
    if (hijackHandler) return takeOver(hijackHandler);
    if (Outcome out = keepAlive()) return *out;
  }
}

}  // namespace

base::Error Server::Serve(const base::Context& c, std::shared_ptr<network::Conn> conn) {
  return Conversation(Option_, Core_, c, std::move(conn)).Run();
}

}  // namespace tamber::pkg::protocol::http1
