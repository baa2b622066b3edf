/*
 * Builds a server engine from its options, keeps its routes in one tree per HTTP method, and takes
 * it through start and graceful stop. Run calls Init to build the protocol servers, runs the OnRun
 * hooks, marks the engine running and then blocks in the transporter, which hands connections to
 * onData. Shutdown comes from another task meanwhile: it starts the shutdown hooks, stops the
 * transporter and waits for connections still being served. The atomic status word ties these
 * together, since a compare-and-swap lets a single caller make each step. Settings, routes and
 * templates have to be in place before Run, because Init copies settings into the HTTP/1 options
 * and a pooled context is configured once, when it is made.
 */
#include "lib/tamber/pkg/route/engine.h"

#include <cxxabi.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>

#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/network/ioloom/transport.h"
#include "lib/tamber/pkg/network/standard/transport.h"
#include "lib/tamber/pkg/protocol/http1/factory/factory.h"
#include "lib/tamber/pkg/route/hijack_conn.h"

namespace tamber::pkg::route {

namespace errs = common::errors;
namespace tstats = common::tracer::stats;

namespace {

auto& logger() { return common::tlog::SystemLogger(); }

}  // namespace

// This error and the two below are built at the first call and shared from then on; initialisation
// of a local static is thread-safe, so tasks may race to be first.
const base::Error& errInitFailed() {
  static const base::Error e(errs::NewPrivate("engine has been init already"));
  return e;
}
const base::Error& errAlreadyRunning() {
  static const base::Error e(errs::NewPrivate("engine is already running"));
  return e;
}
const base::Error& errStatusNotRunning() {
  static const base::Error e(errs::NewPrivate("engine is not running"));
  return e;
}

TransporterFactory& defaultTransporter() {
  // Allocated and never freed, so the factory stays usable while other static objects are
  // destroyed. The caller gets a mutable reference: assigning to it changes the transporter of
  // engines constructed afterwards, not of existing ones.
  static auto* f = new TransporterFactory([](const common::config::Options& o) {
    return std::shared_ptr<network::Transporter>(network::ioloom::NewTransporter(o));
  });
  return *f;
}

// The pool of request contexts; its allocation function is the engine's. Each thread keeps
// one context of its own in front of the shared list, so that a poller thread serving request
// after request takes no lock; the slot names its pool by a number never used again.
class Engine::ctxPool final : public protocol::suite::CtxPool {
  struct localSlot {
    // 0 means that no pool has used this slot yet; it matches none, as nextID starts at 1. A
    // pool's address would not do as the mark, because a new pool may be placed where a destroyed
    // one was.
    uint64_t pool = 0;
    std::unique_ptr<app::RequestContext> ctx;
  };
  static localSlot& slot() {
    thread_local localSlot s;
    return s;
  }
  static uint64_t nextID() {
    static std::atomic<uint64_t> ids{0};
    return ids.fetch_add(1) + 1;
  }

 public:
  explicit ctxPool(Engine* e) : e_(e), id_(nextID()) {}
  // Tries the thread's slot, then the shared list, then makes a new context. Moving out of the
  // slot leaves it empty but still marked with this pool, so the next Put on the thread refills it
  // without the lock.
  std::unique_ptr<app::RequestContext> Get() override {
    localSlot& s = slot();
    if (s.pool == id_ && s.ctx) return std::move(s.ctx);
    {
      // The lock covers the list alone and is released before allocateContext, so building a
      // context does not hold up other threads.
      std::lock_guard l(mu_);
      if (!free_.empty()) {
        auto c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    return allocateContext();
  }
  // Hands the context on as it is, without clearing it. If a thread took contexts A and B and
  // returns both, A goes into the empty slot and B, finding the slot taken by this same pool, goes
  // to the shared list.
  void Put(std::unique_ptr<app::RequestContext> c) override {
    localSlot& s = slot();
    if (!s.ctx || s.pool != id_) {
      // A context another pool left here is only a spare: it makes room.
      s.pool = id_;
      s.ctx = std::move(c);
      return;
    }
    std::lock_guard l(mu_);
    free_.push_back(std::move(c));
  }

 private:
  // Copies the engine's settings into the context at this moment. Contexts are reused, so a client
  // IP function, form value function or parameter maximum changed later reaches only contexts made
  // after the change.
  std::unique_ptr<app::RequestContext> allocateContext() {
    auto ctx = e_->NewContext();
    ctx->Request.SetMaxKeepBodySize(e_->options_->MaxKeepBodySize);
    ctx->Response.SetMaxKeepBodySize(e_->options_->MaxKeepBodySize);
    ctx->SetClientIPFunc(e_->clientIPFunc_);
    ctx->SetFormValueFunc(e_->formValueFunc_);
    // Kept across the reset between requests: every request sees the engine's pair.
    ctx->SetBinder(e_->binder_);
    ctx->SetValidator(e_->validator_);
    if (e_->enableTrace_) {
      auto ti = common::tracer::traceinfo::NewTraceInfo();
      ti->Stats()->SetLevel(e_->traceLevel_);
      ctx->SetTraceInfo(std::move(ti));
    }
    return ctx;
  }

  Engine* e_;
  const uint64_t id_;
  // Guards free_. The thread slots need no lock, since each is seen by its own thread only.
  std::mutex mu_;
  std::vector<std::unique_ptr<app::RequestContext>> free_;
};

// The base class is initialised before options_, so opt->BasePath is read before opt is moved
// from. From there on the settings have to be read through options_.
Engine::Engine(std::shared_ptr<common::config::Options> opt)
    : RouterGroup({}, opt->BasePath, this, true), options_(std::move(opt)) {
  trees_.reserve(9);
  initBinderAndValidator();
  // An explicit TransporterNewer wins even when TLS is configured; Init then refuses the pairing
  // of TLS with the poller transport.
  if (options_->TransporterNewer) {
    transport_ = options_->TransporterNewer(*options_);
  } else if (network::TLSConfigOf(options_->TLS)) {
    // The poller transport has no TLS: a server given a TLS configuration would otherwise
    // serve in clear text what its clients send it as secret.
    transport_ = std::shared_ptr<network::Transporter>(network::standard::NewTransporter(*options_));
  } else {
    transport_ = defaultTransporter()(*options_);
  }
  initTrace();
  ctxPool_ = std::make_unique<ctxPool>(this);
  protocolSuite_ = protocol::suite::New();
  idle_ = std::make_shared<protocol::http1::IdleConns>();
}

Engine::~Engine() {
  // Raised before the count is checked: a leaving connection notifies only if it sees that
  // somebody waits, and this wait has no time limit to fall back on.
  servingWaited_.store(true);
  std::unique_lock l(servingMu_);
  servingCv_.wait(l, [this] { return serving_.load() == 0; });
}

std::unique_ptr<Engine> NewEngine(std::shared_ptr<common::config::Options> opt) {
  return std::make_unique<Engine>(std::move(opt));
}

void Engine::initTrace() {
  for (const std::any& t : options_->Tracers) {
    // An entry that holds another type, or a null pointer, is skipped without an error. If no
    // tracer remains, tracing is switched off and contexts get no trace info.
    if (const auto* tr = std::any_cast<std::shared_ptr<common::tracer::Tracer>>(&t); tr && *tr) {
      tracerCtl_.Append(*tr);
    }
  }
  if (!tracerCtl_.HasTracer()) enableTrace_ = false;
  traceLevel_ = tstats::LevelDetailed;
  // The cast yields null when TraceLevel is unset or holds another type, and the detailed level
  // set above then stays.
  if (const auto* l = std::any_cast<tstats::Level>(&options_->TraceLevel)) traceLevel_ = *l;
}

// Settles the validator first, because the default binder is built around it. A custom validator
// takes precedence over ValidateConfig, and a custom binder over BindConfig; a setting that is
// overridden this way is not even checked for its type.
void Engine::initBinderAndValidator() {
  namespace binding = app::server::binding;
  bool validatorCustomized = false;
  if (options_->CustomValidator.has_value()) {
    const auto* v = std::any_cast<std::shared_ptr<binding::StructValidator>>(&options_->CustomValidator);
    if (v == nullptr || !*v) base::ThrowPanic("customized validator does not implement binding.StructValidator");
    validator_ = *v;
    validatorCustomized = true;
  } else {
    validator_ = binding::NewValidator(binding::NewValidateConfig());
    if (options_->ValidateConfig.has_value()) {
      const auto* vc = std::any_cast<std::shared_ptr<binding::ValidateConfig>>(&options_->ValidateConfig);
      if (vc == nullptr) base::ThrowPanic("opt.ValidateConfig is not the '*binding.ValidateConfig' type");
      validator_ = binding::NewValidator(*vc);
      validatorCustomized = true;
    }
  }
  if (options_->CustomBinder.has_value()) {
    const auto* b = std::any_cast<std::shared_ptr<binding::Binder>>(&options_->CustomBinder);
    if (b == nullptr || !*b) base::ThrowPanic("customized binder can not implement binding.Binder");
    binder_ = *b;
    return;
  }
  auto bc = binding::NewBindConfig();
  bc->Validator = validator_;
  binder_ = binding::NewDefaultBinder(bc);
  if (options_->BindConfig.has_value()) {
    const auto* given = std::any_cast<std::shared_ptr<binding::BindConfig>>(&options_->BindConfig);
    if (given == nullptr || !*given) base::ThrowPanic("opt.BindConfig is not the '*binding.BindConfig' type");
    // A validator chosen through the engine's options replaces the one in the given config; the
    // built-in validator only fills a gap. The write goes into the caller's own config object,
    // which is shared and not copied.
    if (validatorCustomized || !(*given)->Validator) (*given)->Validator = validator_;
    binder_ = binding::NewDefaultBinder(*given);
  }
}

std::unique_ptr<app::RequestContext> Engine::NewContext() { return app::NewContext(maxParams_); }

const std::string& Engine::GetServerName() {
  // The name is fixed at the first call, and Init makes that call when it builds the HTTP/1
  // options. A Name assigned later has no effect.
  std::call_once(serverNameOnce_, [this] { serverName_ = Name.empty() ? "tamber" : Name; });
  return serverName_;
}

std::string Engine::GetTransporterName() const {
  if (!transport_) return "unknown";
  const network::Transporter& t = *transport_;
  int status = 0;
  // Demangling allocates the string with malloc, hence the std::free below, which also accepts the
  // null left by a failure.
  char* dem = abi::__cxa_demangle(typeid(t).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && dem != nullptr ? dem : typeid(t).name();
  std::free(dem);
  // The transporter's package: the namespace that holds its type.
  size_t last = name.rfind("::");
  // For tamber::pkg::network::standard::transport, cutting at the last "::" leaves
  // tamber::pkg::network::standard, and the part after the next "::" from the end is "standard".
  // newHttp1OptionFromEngine compares against exactly that word, so renaming the namespace changes
  // its behaviour.
  if (last == std::string::npos) return "unknown";
  std::string ns = name.substr(0, last);
  size_t prev = ns.rfind("::");
  std::string pkg = prev == std::string::npos ? ns : ns.substr(prev + 2);
  return pkg.empty() ? "unknown" : pkg;
}

void Engine::AddProtocol(const std::string& protocol, std::any factory) {
  protocolSuite_->Add(protocol, std::move(factory));
}

void Engine::SetAltHeader(const std::string& targetProtocol, const std::string& altHeaderValue) {
  protocolSuite_->SetAltHeader(targetProtocol, altHeaderValue);
}

bool Engine::HasServer(const std::string& name) const { return protocolSuite_->Get(name) != nullptr; }

std::shared_ptr<protocol::http1::Option> Engine::newHttp1OptionFromEngine() {
  auto o = std::make_shared<protocol::http1::Option>();
  const auto& s = *options_;
  o->StreamRequestBody = s.StreamRequestBody;
  o->GetOnly = s.GetOnly;
  o->NoDefaultDate = s.NoDefaultDate;
  o->NoDefaultContentType = s.NoDefaultContentType;
  o->DisablePreParseMultipartForm = s.DisablePreParseMultipartForm;
  o->DisableKeepalive = s.DisableKeepalive;
  o->NoDefaultServerHeader = s.NoDefaultServerHeader;
  o->DisableHeaderNamesNormalizing = s.DisableHeaderNamesNormalizing;
  o->MaxRequestBodySize = s.MaxRequestBodySize;
  o->IdleTimeout = s.IdleTimeout;
  // Only the standard transport has a zero idle timeout turned into -1; with other transporters
  // the zero is passed on unchanged.
  if (s.IdleTimeout.Nanoseconds() == 0 && GetTransporterName() == "standard") {
    o->IdleTimeout = base::Duration(-1);
  }
  o->ReadTimeout = s.ReadTimeout;
  o->WriteTimeout = s.WriteTimeout;
  o->TLS = s.TLS.has_value();
  o->ServerName = GetServerName();
  o->HTMLRender = htmlRender_;
  o->EnableTrace = enableTrace_;
  o->ContinueHandler = ContinueHandler;
  // The handler holds a bare pointer to the engine, so the HTTP/1 server must not call it once the
  // engine is gone.
  o->HijackConnHandle = [this](std::shared_ptr<network::Conn> c, app::HijackHandler h) {
    HijackConnHandle(std::move(c), std::move(h));
  };
  o->Idle = idle_;
  return o;
}

base::Error Engine::Init() {
  // The poller transport has no TLS: serving a TLS configuration on it would answer in clear
  // text what clients send as secret.
  if (network::TLSConfigOf(options_->TLS) &&
      dynamic_cast<network::ioloom::transporter*>(transport_.get()) != nullptr) {
    return base::New(
        "a TLS configuration is given but the ioloom transporter serves no TLS: use the standard "
        "transporter");
  }
  // The default HTTP/1 server is added only if none is registered under that name, so one given to
  // AddProtocol before Init is kept.
  if (!HasServer(protocol::suite::HTTP1)) {
    AddProtocol(protocol::suite::HTTP1,
                protocol::http1::factory::NewServerFactory(newHttp1OptionFromEngine()));
  }
  auto servers = protocolSuite_->LoadAll(this);
  if (!servers.ok()) {
    return base::Error(errs::New(servers.err(), errs::ErrorTypePrivate,
                                 std::string("LoadAll protocol suite error")));
  }
  auto tls = network::TLSConfigOf(options_->TLS);
  // Appended at the end, so protocols the caller listed stay ahead of HTTP/1.
  if (tls && options_->ALPN) tls->NextProtos.push_back(protocol::suite::HTTP1);
  // The tables are kept only by the first Init: a later one may run while
  // connections read them.
  uint32_t expected = 0;
  if (!status_.compare_exchange_strong(expected, statusInitialized)) return errInitFailed();
  protocolServers_ = std::move(servers->servers);
  protocolStreamServers_ = std::move(servers->streamServers);
  if (auto h1 = protocolServers_.find(protocol::suite::HTTP1); h1 != protocolServers_.end()) {
    // A borrowed pointer: it stays good because protocolServers_ keeps the server and is not
    // assigned again after the first successful Init.
    h1_ = h1->second.get();
  }
  return {};
}

// Succeeds only from the initialised status. Any other status, including that of an engine not yet
// initialised, gives the same error.
base::Error Engine::MarkAsRunning() {
  uint32_t expected = statusInitialized;
  if (!status_.compare_exchange_strong(expected, statusRunning)) return errAlreadyRunning();
  return {};
}

base::Error Engine::Run() {
  if (base::Error err = Init()) return err;
  // The hooks run before the status becomes running, so IsRunning is still false inside them and
  // Shutdown answers that the engine is not running. The first hook to fail ends Run before the
  // transporter listens.
  for (const auto& hook : OnRun) {
    if (base::Error err = hook(base::Background())) return err;
  }
  if (base::Error err = MarkAsRunning()) return err;
  // Stores the closed status on every way out of ListenAndServe, by return or by exception. No
  // step leads from closed back to initialised, so an engine runs once.
  struct closed {
    std::atomic<uint32_t>& s;
    ~closed() { s.store(statusClosed); }
  } markClosed{status_};
  logger().Infof("Using network library=%s", GetTransporterName());
  return transport_->ListenAndServe(
      [this](const base::Context& c, network::AnyConn* conn) { return onData(c, conn); });
}

bool Engine::IsRunning() {
  if (status_.load() != statusRunning) return false;
  // Once listening has been seen, later calls skip the casts and the listener lookup.
  if (listening_.load(std::memory_order_acquire)) return true;
  // A transporter that tells its listener counts as running once it listens.
  bool listening = true;
  // A transporter of neither known type cannot be asked for its listener and counts as listening
  // as soon as the status is running.
  if (auto* st = dynamic_cast<network::standard::transport*>(transport_.get())) {
    listening = st->Listener() != nullptr;
  } else if (auto* np = dynamic_cast<network::ioloom::transporter*>(transport_.get())) {
    listening = np->Listener() != nullptr;
  }
  if (listening) listening_.store(true, std::memory_order_release);
  // The status is read again because a shutdown may have begun while the listener was being looked
  // up.
  return listening && status_.load() == statusRunning;
}

namespace {
// How long a shutdown waits, after its deadline, for the serve loops of the connections the
// transport closed then.
constexpr std::chrono::seconds closedServeWait{1};
}  // namespace

base::Error Engine::Shutdown(const base::Context& ctx) {
  if (status_.load() != statusRunning) return errStatusNotRunning();
  uint32_t expected = statusRunning;
  // Of two callers that both saw the running status, one wins the swap and does the work; the
  // other returns success at once, without waiting for the shutdown to finish.
  if (!status_.compare_exchange_strong(expected, statusShutdown)) return {};
  const base::Duration wait = options_->ExitWaitTimeout;
  logger().Infof("Begin graceful shutdown, wait at most %s ...", wait.String());
  auto [dctx, cancel] = base::WithTimeout(ctx, wait.chrono());

  struct hooksDone {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the hook task rather than kept on this stack: a hook that overruns the deadline is
  // left running after Shutdown has returned, and its task still writes here.
  auto done = std::make_shared<hooksDone>();
  std::vector<CtxCallback> hooks = OnShutdown;
  base::Context hookCtx = dctx;
  auto runHooks = [hooks, hookCtx, done] {
    struct finish {
      hooksDone& d;
      ~finish() {
        std::lock_guard l(d.mu);
        d.done = true;
        d.cv.notify_all();
      }
    } f{*done};
    struct counter {
      std::mutex mu;
      std::condition_variable cv;
      size_t left;
    };
    auto cnt = std::make_shared<counter>();
    cnt->left = hooks.size();
    // Each hook gets its own task, so a slow one does not delay the start of the others.
    for (const auto& hook : hooks) {
      base::Error err = base::Go(
          [hook, hookCtx, cnt] {
            // Counts down in a destructor, so a hook that ends by an exception is counted as well.
            struct down {
              counter& c;
              ~down() {
                std::lock_guard l(c.mu);
                c.left--;
                c.cv.notify_all();
              }
            } d{*cnt};
            base::RunAndReportPanics([&] { hook(hookCtx); });
          },
          {.name = "tamber-shutdown"});
      // A task that failed to start will never count itself down; without this the wait below
      // would not end.
      if (err) {
        std::lock_guard l(cnt->mu);
        cnt->left--;
      }
    }
    std::unique_lock l(cnt->mu);
    // Has no time limit. The deadline is kept by waitHooks, which stops waiting for this task when
    // the context is done.
    cnt->cv.wait(l, [&] { return cnt->left == 0; });
  };
  // If the hook task cannot start, nothing else would set done, and waitHooks would sit out the
  // whole deadline.
  if (base::Go(runHooks, {.name = "tamber-hooks"})) {
    std::lock_guard l(done->mu);
    done->done = true;
  }
  auto waitHooks = [&] {
    for (;;) {
      {
        std::unique_lock l(done->mu);
        if (done->done) {
          logger().Infof("Execute OnShutdownHooks finish");
          break;
        }
      }
      if (dctx.IsDone()) {
        logger().Infof("Execute OnShutdownHooks timeout: error=%v", dctx.Err());
        break;
      }
      std::unique_lock l(done->mu);
      // Wakes every 5 ms because the end of the context does not signal this condition variable;
      // the loop has to look at it itself.
      done->cv.wait_for(l, std::chrono::milliseconds(5), [&] { return done->done; });
    }
    cancel();
  };

  // Connections idle between requests are closed now rather than at their
  // idle time-out; busy ones answer with "Connection: close".
  idle_->CloseAll();

  // Deregistering comes before the transport stops; the other way round, the registry would still
  // name this server after its transport was shut down.
  if (options_->Registry) {
    if (base::Error err = options_->Registry->Deregister(options_->RegistryInfo.get())) {
      logger().Errorf("Deregister error=%v", err);
      waitHooks();
      return err;
    }
  }
  base::Error err = transport_->Shutdown(dctx);
  {
    // Connection tasks still finishing their last request.
    servingWaited_.store(true);
    std::unique_lock l(servingMu_);
    // The short wait lets the loop notice the deadline, which notifies nobody.
    while (serving_.load() > 0 && !dctx.IsDone()) {
      servingCv_.wait_for(l, std::chrono::milliseconds(5));
    }
    // The transport closed the connections still busy at the deadline; their serve loops
    // end as soon as they see it. A short, bounded wait for them, so that the engine is not
    // destroyed under them.
    const auto until = std::chrono::steady_clock::now() + closedServeWait;
    // Skipped when no connection is left. Otherwise it can take the shutdown about one second past
    // its limit: with an ExitWaitTimeout of 5 s, up to roughly 6 s.
    while (serving_.load() > 0 && std::chrono::steady_clock::now() < until) {
      servingCv_.wait_for(l, std::chrono::milliseconds(5));
    }
  }
  // Read before waitHooks, which cancels dctx at its end. Read afterwards, the context would
  // report an error even for a shutdown that finished in time.
  base::Error derr = dctx.Err();
  waitHooks();
  // Running into the deadline is not reported as a failure: a transport error that is, or wraps,
  // the context's own error becomes success. Other transport errors are returned.
  if (err && !(derr && (err == derr || base::Is(err, derr)))) return err;
  return {};
}

base::Error Engine::Close() {
  // An error from closing the renderer is dropped; the caller learns only of the transporter's.
  if (htmlRender_) (void)htmlRender_->Close();
  return transport_->Close();
}

Engine& Engine::Delims(const std::string& left, const std::string& right) {
  delims_ = {left, right};
  return *this;
}

void Engine::LoadHTMLGlob(const std::string& pattern) {
  auto files = app::server::render::GlobFiles(pattern);
  if (!files.ok()) {
    // With automatic reload a bad pattern is only logged and the current renderer stays in place;
    // without it the failure is fatal. A parse error in LoadHTMLFiles is fatal in both modes.
    if (options_->AutoReloadRender) {
      logger().Errorf("LoadHTMLGlob: %v", files.err());
      return;
    }
    base::ThrowPanic(files.err().Message());
  }
  LoadHTMLFiles(*files);
}

void Engine::LoadHTMLFiles(const std::vector<std::string>& files) {
  auto templ = app::server::render::ParseFiles(files, delims_, funcMap_);
  if (!templ.ok()) base::ThrowPanic(templ.err().Message());
  if (options_->AutoReloadRender) {
    SetAutoReloadHTMLTemplate(*templ, files);
    return;
  }
  SetHTMLTemplate(*templ);
}

void Engine::SetHTMLTemplate(std::shared_ptr<app::server::render::TemplateSet> templ) {
  htmlRender_ = std::make_shared<app::server::render::HTMLProduction>(std::move(templ));
}

void Engine::SetAutoReloadHTMLTemplate(std::shared_ptr<app::server::render::TemplateSet> templ,
                                       std::vector<std::string> files) {
  // Unlike HTMLProduction, this renderer also gets the file names, functions and delimiters, which
  // it needs to parse the templates again.
  htmlRender_ = std::make_shared<app::server::render::HTMLDebug>(
      std::move(templ), std::move(files), funcMap_, delims_, options_->AutoReloadInterval);
}

void Engine::addRoute(std::string_view method, std::string_view path,
                      const app::HandlersChain& handlers) {
  // Has to come first, since the next check reads path[0].
  if (path.empty()) base::ThrowPanic("path should not be ''");
  common::utils::Assert(path[0] == '/', "path must begin with '/'");
  common::utils::Assert(!method.empty(), "HTTP method can not be empty");
  common::utils::Assert(!handlers.empty(), "there must be at least one handler");
  if (!options_->DisablePrintRoute) {
    // The last handler stands for the route in the log; those before it in the chain are counted
    // but not named.
    std::string name = app::GetHandlerName(handlers.back());
    if (name.empty()) name = handlers.back().FunctionName();
    logger().Debugf("Method=%-6s absolutePath=%-25s --> handlerName=%s (num=%d handlers)",
                    std::string(method), std::string(path), name,
                    static_cast<int64_t>(handlers.size()));
  }
  // A method's tree is made with its first route, so trees_ follows the order in which methods
  // were first used.
  router* r = trees_.get(method);
  if (r == nullptr) {
    trees_.push_back(std::make_unique<router>(std::string(method)));
    r = trees_.back().get();
  }
  r->addRoute(path, handlers);
  // Keeps the largest count over all routes: after routes with 1 and 3 parameters it is 3.
  // NewContext passes it to each new context, so routes belong before the first request.
  if (uint16_t n = countParams(path); n > maxParams_) maxParams_ = n;
}

std::vector<RouteInfo> Engine::Routes() const {
  std::vector<RouteInfo> out;
  std::function<void(const std::string&, const node*)> walk = [&](const std::string& m,
                                                                  const node* n) {
    if (n == nullptr) return;
    // Nodes without handlers merely join shared prefixes and are not routes, but their children
    // are still visited. Static children come first, then the parameter child, then the catch-all.
    if (!n->handlers.empty()) {
      const app::HandlerFunc& h = n->handlers.back();
      out.push_back({m, n->ppath, h.FunctionName(), h});
    }
    for (const auto& c : n->children) walk(m, c.get());
    walk(m, n->paramChild.get());
    walk(m, n->anyChild.get());
  };
  for (const auto& r : trees_) walk(r->method, r->root.get());
  return out;
}

void Engine::PrintRoute(const std::string& method) const {
  const router* r = trees_.get(method);
  if (r == nullptr) return;
  std::function<void(const node*, int)> print = [&](const node* n, int level) {
    std::cout << "node.prefix: " << n->prefix << "\n";
    std::cout << "node.ppath: " << n->ppath << "\n";
    std::cout << "level: " << level << "\n\n";
    for (const auto& c : n->children) print(c.get(), level + 1);
  };
  print(r->root.get(), 0);
}

IRoutes& Engine::Use(std::initializer_list<app::HandlerFunc> middleware) {
  // The 404 and 405 chains are joined in advance, so middleware added now reaches them only
  // through the two rebuilds that follow.
  RouterGroup::Use(middleware);
  rebuild404Handlers();
  rebuild405Handlers();
  return *this;
}

void Engine::NoRoute(std::initializer_list<app::HandlerFunc> handlers) {
  // Replaces the handlers of an earlier call instead of adding to them. noRoute_ keeps the bare
  // handlers apart from the joined chain, so repeated rebuilds do not stack the middleware twice;
  // NoMethod works the same way.
  noRoute_.assign(handlers.begin(), handlers.end());
  rebuild404Handlers();
}

void Engine::NoMethod(std::initializer_list<app::HandlerFunc> handlers) {
  noMethod_.assign(handlers.begin(), handlers.end());
  rebuild405Handlers();
}

void Engine::rebuild404Handlers() { allNoRoute_ = combineHandlers(noRoute_); }
void Engine::rebuild405Handlers() { allNoMethod_ = combineHandlers(noMethod_); }

}  // namespace tamber::pkg::route
