// The protocol suite: protocol servers registered as factories under their
// wire names ("http/1.1", "h2", ...), built at the engine's start with the
// engine as their Core, with an optional "Alt-Svc" announcement. Filled
// before serving; the servers it builds serve many connections at once.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/common/tracer/tracer.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/network/stream.h"

namespace tamber::pkg::app {
class RequestContext;
}

namespace tamber::pkg::protocol::suite {

inline constexpr const char* HTTP1 = "http/1.1";
inline constexpr const char* HTTP2 = "h2";
inline constexpr const char* HTTP3 = "h3";
inline constexpr const char* HTTP3Draft29 = "h3-29";

// The pool of request contexts of an engine.
class CtxPool {
 public:
  virtual ~CtxPool() = default;
  virtual std::unique_ptr<app::RequestContext> Get() = 0;
  virtual void Put(std::unique_ptr<app::RequestContext> c) = 0;
};

// What a protocol server sees of the engine.
class Core {
 public:
  virtual ~Core() = default;
  virtual CtxPool& GetCtxPool() = 0;
  virtual common::tracer::Controller& GetTracer() = 0;
  virtual bool IsRunning() = 0;
  virtual void ServeHTTP(const base::Context& c, app::RequestContext& ctx) = 0;
};

// A protocol server serving one connection at a time per call.
class Server {
 public:
  virtual ~Server() = default;
  virtual base::Error Serve(const base::Context& c, std::shared_ptr<network::Conn> conn) = 0;
};

class ServerFactory {
 public:
  virtual ~ServerFactory() = default;
  virtual base::Result<std::shared_ptr<Server>> New(Core* core) = 0;
};

// A protocol server over a connection that carries streams.
class StreamServer {
 public:
  virtual ~StreamServer() = default;
  virtual base::Error Serve(const base::Context& c, std::shared_ptr<network::StreamConn> conn) = 0;
};

class StreamServerFactory {
 public:
  virtual ~StreamServerFactory() = default;
  virtual base::Result<std::shared_ptr<StreamServer>> New(Core* core) = 0;
};

using ServerMap = std::map<std::string, std::shared_ptr<Server>>;
using StreamServerMap = std::map<std::string, std::shared_ptr<StreamServer>>;

// What LoadAll builds: one server per registered protocol.
struct LoadedServers {
  ServerMap servers;
  StreamServerMap streamServers;
};

class Config {
 public:
  // A ServerFactory or a StreamServerFactory (each shared); anything else ends the process
  // with "Unsupported factory type: %T".
  void Add(const std::string& protocol, std::any factory);
  std::shared_ptr<ServerFactory> Get(const std::string& name) const;
  // Removes the ServerFactory of protocol; a stream factory stays.
  void Delete(const std::string& protocol) { configMap_.erase(protocol); }
  void SetAltHeader(const std::string& targetProtocol, const std::string& altHeaderValue);
  base::Result<std::shared_ptr<Server>> Load(Core* core, const std::string& protocol);
  // Builds every registered server, stream servers included; the first factory error ends
  // it.
  base::Result<LoadedServers> LoadAll(Core* core);

 private:
  Core* coreFor(Core* core, const std::string& protocol);

  struct altServerConfig {
    std::string targetProtocol;
    std::function<void(const base::Context&, app::RequestContext&)> setAltHeaderFunc;
  };
  std::unique_ptr<altServerConfig> altServerConfig_;
  std::map<std::string, std::shared_ptr<ServerFactory>> configMap_;
  std::map<std::string, std::shared_ptr<StreamServerFactory>> streamConfigMap_;
  std::unique_ptr<Core> wrapper_;
};

std::unique_ptr<Config> New();

}  // namespace tamber::pkg::protocol::suite
