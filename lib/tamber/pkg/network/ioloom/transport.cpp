/*
 * Feeds the engine's data callback from the ioloom event loop and decides where its handlers run.
 * ListenAndServe opens the listener, builds the loop's options and then serves; it holds mu_ while
 * it publishes ln_ and el_ but not while serving, so that Shutdown can reach the loop. down_ is
 * checked in both locked parts, which settles a Shutdown that comes before or between them.
 * prepare puts a cancel function into the connection's context, where the disconnect callback
 * finds it.
 */
#include "lib/tamber/pkg/network/ioloom/transport.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <mutex>

#include "lib/base/fmt.h"
#include "lib/base/tick_meter.h"
#include "lib/ioloom/log.h"
#include "lib/ioloom/poll.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::network::ioloom {

namespace {

const base::ContextKey kCtxCancelKey("ctxCancelKeyStruct");

class discardLogger : public utils::util::logger::Logger {
 public:
  void Logf(int, const std::source_location&, std::string_view) override {}
};

}  // namespace

void SilencePollerLog() {
  static std::once_flag once;
  // NewTransporter may run several times in a process; the flag lets one logger be set.
  std::call_once(once, [] { ::ioloom::SetLogger(new discardLogger()); });
}

transporter::transporter(const common::config::Options& opts)
    : senseClientDisconnection_(opts.SenseClientDisconnection),
      network_(opts.Network.empty() ? "tcp" : opts.Network),
      addr_(opts.Addr.empty() ? ":8888" : opts.Addr),
      keepAliveTimeout_(opts.KeepAliveTimeout),
      readTimeout_(opts.ReadTimeout),
      writeTimeout_(opts.WriteTimeout),
      maxBody_(opts.MaxRequestBodySize),
      OnAccept_(opts.OnAccept),
      OnConnect_(opts.OnConnect) {}

// Reads the environment at each call, so a change counts for the next ListenAndServe. Six
// spellings turn it off; an empty value or another word, such as off, leaves it on.
bool InlineRequestsEnabled() {
  const char* v = std::getenv("TAMBER_IOLOOM_INLINE");
  if (v == nullptr || *v == '\0') return true;
  std::string_view s(v);
  return !(s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False");
}

// The first call fixes the answer for the process. Unset, empty and 0 all give true.
bool HandlersMoveOnBudget() {
  static const bool moves = [] {
    const char* v = std::getenv("TAMBER_IOLOOM_INLINE");
    if (v == nullptr) return true;
    std::string_view s(v);
    return !(s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True");
  }();
  return moves;
}

std::unique_ptr<network::Transporter> NewTransporter(const common::config::Options& opts) {
  SilencePollerLog();
  // Handlers are timed on the time-stamp counter: calibrated here, not by the first request.
  (void)base::TickMeter::Get();
  // Handlers kept on the poller for good: a handler that blocks delays the poller's other
  // connections by as long (read by pollers that start after this).
  if (!HandlersMoveOnBudget()) ::ioloom::SetInlineBudget(std::chrono::nanoseconds(0));
  return std::make_unique<transporter>(opts);
}

std::shared_ptr<::ioloom::SocketListener> transporter::Listener() {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return ln_;
}

base::Context transporter::prepare(::ioloom::Connection& conn) {
  (void)conn.SetReadTimeout(readTimeout_);
  if (writeTimeout_.Nanoseconds() > 0) (void)conn.SetWriteTimeout(writeTimeout_);
  // A peer that connects and sends nothing is closed once the read time-out passed.
  if (readTimeout_.Nanoseconds() > 0 && conn.Impl() != nullptr) {
    conn.Impl()->SetIdleDeadline(std::chrono::steady_clock::now() +
                                 std::chrono::nanoseconds(readTimeout_.Nanoseconds()));
  }
  base::Context ctx = OnAccept_ ? OnAccept_(conn.Fd()) : base::Background();
  if (!senseClientDisconnection_) return ctx;
  // The cancel function travels as a context value because the disconnect callback is handed this
  // context.
  auto [derived, cancel] = base::WithCancel(ctx);
  return base::WithValue(derived, kCtxCancelKey, std::make_shared<const base::CancelFunc>(cancel));
}

base::Error transporter::ListenAndServe(network::OnData onData) {
  (void)UnlinkUdsFile(network_, addr_);
  std::shared_ptr<::ioloom::SocketListener> ln;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (down_) return nullptr;
    auto r = ::ioloom::Listen(network_, addr_);
    if (!r.ok()) return base::Wrap(r.err(), "create ioloom listener fail");
    ln_ = *r;
    ln = ln_;
  }
  std::vector<::ioloom::Option> opts;
  opts.push_back(::ioloom::WithIdleTimeout(keepAliveTimeout_));
  opts.push_back(::ioloom::WithOnPrepare([this](::ioloom::Connection& c) { return prepare(c); }));
  if (OnConnect_) {
    opts.push_back(::ioloom::WithOnConnect([this](const base::Context& ctx, ::ioloom::Connection& c) {
      Conn wrapped(c);
      return OnConnect_(ctx, wrapped);
    }));
  }
  // Kept by the request callback and the inline check, which every connection holds while it
  // may serve.
  auto pace = HandlersMoveOnBudget() ? std::make_shared<HandlerPace>() : nullptr;
  if (InlineRequestsEnabled()) {
    // While handlers are served off the poller (see OffPoller), a whole request goes straight
    // to a task; one that is not whole is still read on the poller, where it waits for its rest
    // with no task.
    opts.push_back(::ioloom::WithInlineRequests([pace, maxBody = maxBody_](::ioloom::Connection& c) {
      // Without a pace, a ready connection is served inline. With one, it is refused just when it
      // is served off the poller and requestBuffered finds its request there. For a head that has
      // half arrived, OffPoller may be true but requestBuffered is false, which gives true: the
      // poller goes on reading.
      if (!InlineReady(c)) return false;
      const ::ioloom::connection* ic = pace ? c.Impl() : nullptr;
      return ic == nullptr || !OffPoller(*ic, *pace) || !requestBuffered(c, maxBody);
    }));
  }
  if (senseClientDisconnection_) {
    opts.push_back(::ioloom::WithOnDisconnect([](const base::Context& ctx, ::ioloom::Connection&) {
      if (auto cancel = ctx.Value<base::CancelFunc>(kCtxCancelKey)) (*cancel)();
    }));
  }
  auto onRequest = [onData, pace](const base::Context& ctx, ::ioloom::Connection& c) -> base::Error {
    // The wrapper lives on this stack for one call, so onData must not keep the pointer. pace is
    // null when handlers stay on the poller.
    Conn wrapped(c, pace.get());
    return onData(ctx, static_cast<network::Conn*>(&wrapped));
  };
  std::shared_ptr<::ioloom::EventLoop> el;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    // A Shutdown between the two locked parts found el_ null and had no loop to stop, so the
    // listener opened above is closed here.
    if (down_) {
      (void)ln->Close();
      (void)UnlinkUdsFile(network_, addr_);
      return nullptr;
    }
    auto r = ::ioloom::NewEventLoop(onRequest, std::move(opts));
    if (!r.ok()) return base::Wrap(r.err(), "create ioloom event-loop fail");
    el_ = *r;
    el = el_;
  }
  common::tlog::SystemLogger().Infof("HTTP server listening on address=%s",
                                     ln->Addr() ? ln->Addr()->String() : addr_);
  // Blocks with mu_ released: Shutdown needs the lock to set down_ and to read el_.
  if (base::Error err = el->Serve(ln)) return base::Wrap(err, "ioloom server exit");
  return nullptr;
}

base::Error transporter::Shutdown(const base::Context& ctx) {
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    down_ = true;
  }
  std::shared_lock<std::shared_mutex> lock(mu_);
  // Its destructor runs after the return value is computed, so the socket file goes once the
  // loop's Shutdown has returned, and also when no loop was ever made.
  struct Unlink {
    transporter* t;
    ~Unlink() { (void)UnlinkUdsFile(t->network_, t->addr_); }
  } unlink{this};
  if (!el_) return nullptr;
  return el_->Shutdown(ctx);
}

base::Error transporter::Close() {
  // The deadline is reached on entry, so the context grants Shutdown no waiting time.
  auto [ctx, cancel] = base::WithDeadline(base::Background(), std::chrono::steady_clock::now());
  base::Error err = Shutdown(ctx);
  cancel();
  return err;
}

}  // namespace tamber::pkg::network::ioloom
