// Server settings (Options) with their defaults and the option functions that
// change them, and the per-request settings (RequestOptions). Options are
// filled before the server starts and only read afterwards, from any thread;
// a RequestOptions belongs to one request.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::common::config {

// What a server registers with a service registry.
struct RegistryInfo {
  std::string ServiceName;
  std::string Addr;
  int Weight = 0;
  std::map<std::string, std::string> Tags;
};

// A service registry the server registers with and leaves at shutdown.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual base::Error Register(const RegistryInfo* info) = 0;
  virtual base::Error Deregister(const RegistryInfo* info) = 0;
};

// The registry that registers nowhere.
std::shared_ptr<Registry> NoopRegistry();

struct Options;
using TransporterNewer = std::function<std::shared_ptr<network::Transporter>(const Options&)>;

// The complete configuration of a server (fields in declaration order).
struct Options {
  base::Duration KeepAliveTimeout;
  base::Duration ReadTimeout;
  base::Duration WriteTimeout;
  base::Duration IdleTimeout;
  bool RedirectTrailingSlash = false;
  int64_t MaxRequestBodySize = 0;
  int64_t MaxKeepBodySize = 0;
  bool GetOnly = false;
  bool DisableKeepalive = false;
  bool RedirectFixedPath = false;
  bool HandleMethodNotAllowed = false;
  bool UseRawPath = false;
  bool RemoveExtraSlash = false;
  bool UnescapePathValues = false;
  bool DisablePreParseMultipartForm = false;
  bool NoDefaultDate = false;
  bool NoDefaultContentType = false;
  bool StreamRequestBody = false;
  bool NoDefaultServerHeader = false;
  bool DisablePrintRoute = false;
  bool SenseClientDisconnection = false;
  std::string Network;
  std::string Addr;
  std::string BasePath;
  base::Duration ExitWaitTimeout;
  std::any TLS;  // the TLS configuration, empty when none
  bool H2C = false;
  int ReadBufferSize = 0;
  bool ALPN = false;
  std::vector<std::any> Tracers;
  std::any TraceLevel;
  std::any ListenConfig;  // socket options of the listener, empty when none
  std::any BindConfig;
  std::any ValidateConfig;
  std::any CustomBinder;
  std::any CustomValidator;
  config::TransporterNewer TransporterNewer;
  config::TransporterNewer AltTransporterNewer;
  // Run when the transport prepares a new connection (given its socket);
  // the context it returns becomes the connection's context.
  std::function<base::Context(int fd)> OnAccept;
  // Run when a connection is ready for reading.
  std::function<base::Context(const base::Context& ctx, network::Conn& conn)> OnConnect;
  std::shared_ptr<config::Registry> Registry;
  std::shared_ptr<config::RegistryInfo> RegistryInfo;
  bool AutoReloadRender = false;
  base::Duration AutoReloadInterval;
  bool DisableHeaderNamesNormalizing = false;
  // The standard transport's cap on connections open at once (waiting for their first request
  // or being served); a connection past it is closed at once. 0: no cap.
  int MaxConnections = 0;

  // Calls each option's F in list order.
  void Apply(const std::vector<struct Option>& opts);
};

// One change of Options.
struct Option {
  std::function<void(Options* o)> F;
};

// Options with the defaults, after applying opts in order.
std::shared_ptr<Options> NewOptions(const std::vector<Option>& opts);

// Per-request settings.
class RequestOptions {
 public:
  // The tag's value, empty when absent.
  std::string Tag(const std::string& key) const;
  std::map<std::string, std::string>& Tags() { return tags_; }
  bool IsSD() const { return isSD_; }
  base::Duration DialTimeout() const { return dialTimeout_; }
  base::Duration ReadTimeout() const { return readTimeout_; }
  base::Duration WriteTimeout() const { return writeTimeout_; }
  base::Duration RequestTimeout() const { return requestTimeout_; }
  base::Time StartTime() const { return start_; }

  void Apply(const std::vector<struct RequestOption>& opts);
  // Records the current time as the start when a request timeout is set.
  void StartRequest();
  // Copies the tags (keeping the destination's other tags), the flag, the
  // timeouts and the start into dst.
  void CopyTo(RequestOptions* dst) const;

  // Fields the option functions set.
  std::map<std::string, std::string> tags_;
  bool isSD_ = false;
  base::Duration dialTimeout_;
  base::Duration readTimeout_;
  base::Duration writeTimeout_;
  base::Duration requestTimeout_;
  base::Time start_;
};

struct RequestOption {
  std::function<void(RequestOptions* o)> F;
};

std::unique_ptr<RequestOptions> NewRequestOptions(const std::vector<RequestOption>& opts);

}  // namespace tamber::pkg::common::config
