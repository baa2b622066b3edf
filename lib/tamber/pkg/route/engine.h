// The server engine: built from the server settings, it owns the route
// trees, the protocol servers, the transporter and the pool of request
// contexts; Run serves until Shutdown. Routes, hooks and settings are written
// before Run; connection tasks then only read them. The status word moves
// 0 -> 1 (Init) -> 2 (running) -> 3 (shutting down) -> 4 (closed) by
// compare-and-swap, so Run, Shutdown and IsRunning may come from any task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/tamber/internal/stats/tracer.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/app/server/render/html.h"
#include "lib/tamber/pkg/app/server/render/render.h"
#include "lib/tamber/pkg/common/config/config.h"
#include "lib/tamber/pkg/common/tracer/stats/event.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/network/stream.h"
#include "lib/tamber/pkg/network/tls.h"
#include "lib/tamber/pkg/protocol/http1/idle.h"
#include "lib/tamber/pkg/protocol/http1/server.h"
#include "lib/tamber/pkg/protocol/request_header.h"
#include "lib/tamber/pkg/protocol/suite/suite.h"
#include "lib/tamber/pkg/route/routergroup.h"
#include "lib/tamber/pkg/route/tree.h"

namespace tamber::pkg::route {

inline constexpr uint32_t statusInitialized = 1;
inline constexpr uint32_t statusRunning = 2;
inline constexpr uint32_t statusShutdown = 3;
inline constexpr uint32_t statusClosed = 4;

// "engine has been init already", "engine is already running", "engine is not running".
const base::Error& errInitFailed();
const base::Error& errAlreadyRunning();
const base::Error& errStatusNotRunning();

inline constexpr std::string_view requiredHostBody = "missing required Host header";
inline constexpr std::string_view default400Body = "400 bad request";
inline constexpr std::string_view default404Body = "404 page not found";
inline constexpr std::string_view default405Body = "405 method not allowed";

using CtxCallback = std::function<void(const base::Context&)>;
using CtxErrCallback = std::function<base::Error(const base::Context&)>;

struct RouteInfo {
  std::string Method;
  std::string Path;
  std::string Handler;
  app::HandlerFunc HandlerFunc;
};

// Makes the transporter for the settings when TransporterNewer is not set.
using TransporterFactory = std::function<std::shared_ptr<network::Transporter>(const common::config::Options&)>;
// The default transporter constructor: the poller transport. The standard-sockets transport
// is chosen with the TransporterNewer setting.
TransporterFactory& defaultTransporter();

class Engine : public RouterGroup, public protocol::suite::Core {
 public:
  explicit Engine(std::shared_ptr<common::config::Options> opt);
  // Waits until no connection is inside Serve; destroy an engine only after Run returned.
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::string Name;
  bool NoHijackConnPool = false;
  bool KeepHijackedConns = false;
  app::HandlerFunc PanicHandler;
  std::function<bool(protocol::RequestHeader&)> ContinueHandler;
  std::vector<CtxErrCallback> OnRun;
  std::vector<CtxCallback> OnShutdown;

  // ---- lifecycle ----
  base::Error Init();
  base::Error Run();
  base::Error MarkAsRunning();
  base::Error Shutdown(const base::Context& ctx);
  base::Error Close();
  bool IsRunning() override;
  uint32_t status() const { return status_.load(); }

  // ---- accessors ----
  const common::config::Options& GetOptions() const { return *options_; }
  protocol::suite::CtxPool& GetCtxPool() override { return *ctxPool_; }
  common::tracer::Controller& GetTracer() override { return tracerCtl_; }
  bool IsTraceEnable() const { return enableTrace_; }
  bool IsStreamRequestBody() const { return options_->StreamRequestBody; }
  const std::string& GetServerName();
  std::string GetTransporterName() const;
  std::shared_ptr<network::Transporter> GetTransporter() const { return transport_; }
  std::unique_ptr<app::RequestContext> NewContext();
  void AddProtocol(const std::string& protocol, std::any factory);
  void SetAltHeader(const std::string& targetProtocol, const std::string& altHeaderValue);
  bool HasServer(const std::string& name) const;
  std::vector<RouteInfo> Routes() const;
  void PrintRoute(const std::string& method) const;
  void SetClientIPFunc(app::ClientIP f) { clientIPFunc_ = std::move(f); }
  void SetFormValueFunc(app::FormValueFunc f) { formValueFunc_ = std::move(f); }
  uint16_t maxParams() const { return maxParams_; }
  const MethodTrees& trees() const { return trees_; }

  // ---- HTML templates (Mustache syntax, see render/html.h) ----
  // Delimiters and functions for the templates loaded afterwards.
  Engine& Delims(const std::string& left, const std::string& right);
  void SetFuncMap(app::server::render::FuncMap funcMap) { funcMap_ = std::move(funcMap); }
  // Parse the matching (the named) files; a file that cannot be read raises a fatal error.
  // With AutoReloadRender the templates are read again when they change.
  void LoadHTMLGlob(const std::string& pattern);
  void LoadHTMLFiles(const std::vector<std::string>& files);
  void SetHTMLTemplate(std::shared_ptr<app::server::render::TemplateSet> templ);
  void SetAutoReloadHTMLTemplate(std::shared_ptr<app::server::render::TemplateSet> templ,
                                 std::vector<std::string> files);
  std::shared_ptr<app::server::render::HTMLRender> GetHTMLRender() const { return htmlRender_; }

  // ---- routes and dispatch ----
  void addRoute(std::string_view method, std::string_view path, const app::HandlersChain& handlers);
  IRoutes& Use(std::initializer_list<app::HandlerFunc> middleware) override;
  void NoRoute(std::initializer_list<app::HandlerFunc> handlers);
  void NoMethod(std::initializer_list<app::HandlerFunc> handlers);
  base::Error onData(const base::Context& c, network::AnyConn* conn);
  base::Error Serve(const base::Context& c, std::shared_ptr<network::Conn> conn);
  base::Error ServeStream(const base::Context& c, std::shared_ptr<network::StreamConn> conn);
  // The application protocol a TLS connection negotiated (running its handshake); empty, and
  // no error, for a connection without TLS.
  base::Result<std::string> getNextProto(network::Conn& conn);
  void ServeHTTP(const base::Context& c, app::RequestContext& ctx) override;
  void HijackConnHandle(std::shared_ptr<network::Conn> c, app::HijackHandler h);

 private:
  class ctxPool;
  void initTrace();
  void initBinderAndValidator();
  void rebuild404Handlers();
  void rebuild405Handlers();
  void serveError(const base::Context& c, app::RequestContext& ctx, int code, std::string_view body);
  std::shared_ptr<protocol::http1::Option> newHttp1OptionFromEngine();

  std::shared_ptr<common::config::Options> options_;
  std::once_flag serverNameOnce_;
  std::string serverName_;
  MethodTrees trees_;
  uint16_t maxParams_ = 0;
  app::HandlersChain allNoMethod_, allNoRoute_, noRoute_, noMethod_;
  app::server::render::Delims delims_;
  app::server::render::FuncMap funcMap_;
  std::shared_ptr<app::server::render::HTMLRender> htmlRender_;
  std::shared_ptr<network::Transporter> transport_;
  internal::stats::Controller tracerCtl_;
  bool enableTrace_ = true;
  common::tracer::stats::Level traceLevel_ = common::tracer::stats::LevelDetailed;
  std::unique_ptr<protocol::suite::Config> protocolSuite_;
  protocol::suite::ServerMap protocolServers_;
  protocol::suite::StreamServerMap protocolStreamServers_;
  std::unique_ptr<protocol::suite::CtxPool> ctxPool_;
  std::atomic<uint32_t> status_{0};
  app::ClientIP clientIPFunc_;
  app::FormValueFunc formValueFunc_;
  std::shared_ptr<app::server::binding::Binder> binder_;
  std::shared_ptr<app::server::binding::StructValidator> validator_;
  std::shared_ptr<protocol::http1::IdleConns> idle_;
  // Connections inside Serve: Shutdown waits for them within its deadline
  // and the destructor until none is left, whatever the transporter does.
  // Counted without a lock; a leaving connection takes the lock to notify only once a waiter
  // announced itself.
  std::mutex servingMu_;
  std::condition_variable servingCv_;
  std::atomic<int> serving_{0};
  std::atomic<bool> servingWaited_{false};
  // The HTTP/1 server of protocolServers_, fixed by Init.
  protocol::suite::Server* h1_ = nullptr;
  // Set once the transporter was seen listening while running (it stays so until the status
  // changes, and a closed engine never runs again).
  std::atomic<bool> listening_{false};
};

std::unique_ptr<Engine> NewEngine(std::shared_ptr<common::config::Options> opt);

// The application protocol of a stream connection's version: "h3" for 1 and 0x709A50C4,
// "h3-29" for 0xFF00001D, empty for any other.
std::string versionToALNP(uint32_t v);

// Drops a trailing slash, or adds one.
std::string trailingSlashURL(std::string_view ts);
// Closes and logs a connection whose serving ended in err (see the rules in errProcess).
void errProcess(network::Conn* conn, const base::Error& err);

}  // namespace tamber::pkg::route
