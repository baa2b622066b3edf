/*
 * Keeps protocol servers as factories by name and builds them on demand around an engine's Core.
 * Add sorts a factory into one of two maps by its type, and Load or LoadAll later calls the
 * factory with the Core chosen by coreFor. Once an alternative service is set, that Core is a
 * wrapper that adds the header before each request is handled. SetAltHeader therefore has to run
 * before the servers are built.
 */
#include "lib/tamber/pkg/protocol/suite/suite.h"

#include <cstdlib>

#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::protocol::suite {

namespace {

// Forwards to a Core it does not own, which must outlive it. beforeHandler_ must hold a function,
// since calling an empty std::function throws.
class coreWrapper final : public Core {
 public:
  coreWrapper(Core* core, std::function<void(const base::Context&, app::RequestContext&)> before)
      : core_(core), beforeHandler_(std::move(before)) {}
  CtxPool& GetCtxPool() override { return core_->GetCtxPool(); }
  common::tracer::Controller& GetTracer() override { return core_->GetTracer(); }
  bool IsRunning() override { return core_->IsRunning(); }
  void ServeHTTP(const base::Context& c, app::RequestContext& ctx) override {
    // Runs first, so the handler already finds the header in the response.
    beforeHandler_(c, ctx);
    core_->ServeHTTP(c, ctx);
  }

 private:
  Core* core_;
  std::function<void(const base::Context&, app::RequestContext&)> beforeHandler_;
};

}  // namespace

std::unique_ptr<Config> New() { return std::make_unique<Config>(); }

void Config::Add(const std::string& protocol, std::any factory) {
  // any_cast matches the exact type: a shared_ptr to a derived factory must be converted to
  // shared_ptr<ServerFactory> before it is passed in. A null pointer of the right type also falls
  // through to the fatal end.
  if (auto* f = std::any_cast<std::shared_ptr<ServerFactory>>(&factory); f != nullptr && *f) {
    if (configMap_.count(protocol) != 0) {
      common::tlog::SystemLogger().Warnf(
          "ServerFactory of protocol: %s will be overridden by customized function", protocol);
    }
    configMap_[protocol] = *f;
    return;
  }
  if (auto* f = std::any_cast<std::shared_ptr<StreamServerFactory>>(&factory); f != nullptr && *f) {
    if (streamConfigMap_.count(protocol) != 0) {
      common::tlog::SystemLogger().Warnf(
          "StreamServerFactory of protocol: %s will be overridden by customized function", protocol);
    }
    streamConfigMap_[protocol] = *f;
    return;
  }
  common::tlog::SystemLogger().Fatalf("Unsupported factory type: %s",
                                      std::string(factory.has_value() ? factory.type().name() : "<nil>"));
  std::exit(1);
}

std::shared_ptr<ServerFactory> Config::Get(const std::string& name) const {
  auto it = configMap_.find(name);
  return it == configMap_.end() ? nullptr : it->second;
}

void Config::SetAltHeader(const std::string& targetProtocol, const std::string& altHeaderValue) {
  altServerConfig_ = std::make_unique<altServerConfig>();
  altServerConfig_->targetProtocol = targetProtocol;
  // Captures the value by copy, because the function runs long after the caller's string may be
  // gone.
  altServerConfig_->setAltHeaderFunc = [altHeaderValue](const base::Context&,
                                                        app::RequestContext& ctx) {
    ctx.Response.Header.Add("Alt-Svc", altHeaderValue);
  };
}

Core* Config::coreFor(Core* core, const std::string& protocol) {
  // The target protocol needs no pointer to itself: with target "h3", the "h3" factory gets the
  // plain core, while "http/1.1" and "h2" get the wrapper.
  if (!altServerConfig_ || altServerConfig_->targetProtocol == protocol) return core;
  if (!wrapper_) wrapper_ = std::make_unique<coreWrapper>(core, altServerConfig_->setAltHeaderFunc);
  // The wrapper belongs to this Config, so a server that keeps the pointer needs the Config to
  // stay alive.
  return wrapper_.get();
}

base::Result<std::shared_ptr<Server>> Config::Load(Core* core, const std::string& protocol) {
  // Looks among the ServerFactory entries only; a name registered just as a stream factory gives
  // the error.
  auto f = Get(protocol);
  if (!f) {
    return base::Error(
        common::errors::NewPrivate("TAMBER: Load server error, not support protocol: " + protocol));
  }
  return f->New(coreFor(core, protocol));
}

base::Result<LoadedServers> Config::LoadAll(Core* core) {
  LoadedServers loaded;
  for (const auto& [name, factory] : configMap_) {
    auto s = factory->New(coreFor(core, name));
    // An early return drops the servers built so far along with loaded, so the caller gets a full
    // set or an error.
    if (!s.ok()) return s.err();
    loaded.servers[name] = *s;
  }
  for (const auto& [name, factory] : streamConfigMap_) {
    auto s = factory->New(coreFor(core, name));
    if (!s.ok()) return s.err();
    loaded.streamServers[name] = *s;
  }
  return loaded;
}

}  // namespace tamber::pkg::protocol::suite
