// The HTTP transport of the kov client: its settings (TransportConfig), the Transport seam the
// request pipeline sends through, and DefaultTransport over the shared HTTP client of
// lib/sys/http with per-direction progress time-outs, optional proxy, optional DNS cache and
// slow-transfer detection. A DefaultTransport is built once per client and then only read, so
// RoundTrip may be called from any number of threads at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/kov/dns_cache.h"
#include "lib/kov/request.h"
#include "lib/sys/http/client.h"

namespace kov {

inline constexpr int DefaultHighLatencyLogThreshold = 100;  // KiB/s

// A fixed proxy. Its credentials travel to the HTTP layer apart from the URL.
class Proxy {
 public:
  Proxy() = default;
  Proxy(std::string host, int port) : proxyHost(std::move(host)), proxyPort(port) {}
  // "host:port".
  std::string getRawUrl() const;
  // The proxy with its user information; none when the host is empty.
  std::optional<sys::http::Proxy> Url() const;
  void WithAuth(std::string username, std::string password);
  const std::string& host() const { return proxyHost; }

 private:
  std::string proxyHost;
  std::string proxyUserName;
  std::string proxyPassword;
  int proxyPort = 0;
};

using ProxyFunc =
    std::function<base::Result<std::optional<sys::http::Proxy>>(const Request& req)>;

struct TransportConfig {
  int MaxIdleConns = 1024;
  int MaxIdleConnsPerHost = 1024;
  int MaxConnsPerHost = 1024;
  base::Duration RequestTimeout;  // carried, not applied
  base::Duration DialTimeout = 10 * base::Second;
  base::Duration KeepAlive = 30 * base::Second;
  base::Duration IdleConnTimeout = 60 * base::Second;
  base::Duration TLSHandshakeTimeout = 10 * base::Second;
  base::Duration ResponseHeaderTimeout = 60 * base::Second;
  base::Duration ExpectContinueTimeout = 3 * base::Second;
  base::Duration ReadTimeout = 30 * base::Second;
  base::Duration WriteTimeout = 30 * base::Second;
  // Kept for the configuration only: certificates are always verified.
  bool InsecureSkipVerify = false;
  base::Duration DNSCacheTime;
  std::shared_ptr<kov::Proxy> Proxy;
  std::shared_ptr<int> HighLatencyLogThreshold;
  kov::ProxyFunc ProxyFunc;
};

// A new record with a new threshold cell holding DefaultHighLatencyLogThreshold.
TransportConfig DefaultTransportConfig();

// The HTTP client settings of a transport configuration (a MaxIdleConns of 0 or less keeps the
// client's default pool size: 0 means "no limit" in the configuration).
sys::http::ClientOptions ClientOptionsFor(const TransportConfig& config);

class Transport {
 public:
  virtual ~Transport() = default;
  // The store's raw response, or a KovClientError when no response arrived.
  virtual base::Result<ResponsePtr> RoundTrip(const base::Context& ctx, Request* req) = 0;
};

// Anything that sends one platform request and returns its response.
class HTTPRoundTripper {
 public:
  virtual ~HTTPRoundTripper() = default;
  virtual base::Result<sys::http::Response> RoundTrip(const base::Context& ctx,
                                                     const sys::http::Request& req) = 0;
};

// The shared HTTP client as a round tripper.
class ClientRoundTripper final : public HTTPRoundTripper {
 public:
  explicit ClientRoundTripper(sys::http::ClientOptions opts) : client_(std::move(opts)) {}
  base::Result<sys::http::Response> RoundTrip(const base::Context& ctx,
                                             const sys::http::Request& req) override {
    return client_.RoundTrip(ctx, req);
  }
  sys::http::Client& client() { return client_; }

 private:
  sys::http::Client client_;
};

class DefaultTransport final : public Transport {
 public:
  DefaultTransport(std::shared_ptr<HTTPRoundTripper> client, std::shared_ptr<resolver> res,
                   int highLatencyLogThreshold, std::shared_ptr<kov::Proxy> proxy,
                   kov::ProxyFunc proxyFunc);

  base::Result<ResponsePtr> RoundTrip(const base::Context& ctx, Request* req) override;
  void WithDefaultTransportLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }
  // Closes idle pooled connections (of the standard client only) and the DNS cache's task.
  void Close();

  const std::shared_ptr<HTTPRoundTripper>& client() const { return client_; }
  const std::shared_ptr<resolver>& dnsResolver() const { return resolver_; }
  int highLatencyLogThreshold() const { return highLatencyLogThreshold_; }

 private:
  base::Result<sys::http::Response> Send(const base::Context& ctx, sys::http::Request& preq,
                                         const std::string& host);

  std::shared_ptr<HTTPRoundTripper> client_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<resolver> resolver_;
  int highLatencyLogThreshold_;
  std::shared_ptr<kov::Proxy> proxy_;
  kov::ProxyFunc proxyFunc_;
};

std::shared_ptr<DefaultTransport> NewDefaultTransport(const TransportConfig& config);
std::shared_ptr<DefaultTransport> newDefaultTranposrtWithHTTPTransport(
    std::shared_ptr<HTTPRoundTripper> transport);

// True when the threshold is positive, the cost is above 500 ms and the whole bytes per second
// are fewer than threshold * 1024.
bool isSlow(int64_t totalSize, int highLatencyLogThreshold, base::Duration cost);

// Counts the bytes read from the wrapped body; seeks go through when the body can seek.
class slowDetectWrap final : public base::ReadSeekCloser {
 public:
  explicit slowDetectWrap(base::Reader* body) : Body(body) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override;

  std::atomic<int64_t> Size{0};
  base::Reader* Body;
};

}  // namespace kov
