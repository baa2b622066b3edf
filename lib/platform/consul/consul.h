// The start of a client for the host's service-discovery agent: where the agent listens (a
// Unix-domain socket or a host and port), an HTTP transport whose every connection goes there,
// and the process-wide client record that start-up leaves behind with an empty endpoint cache.
// All functions may be called from any thread; a Transport is shared by any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/sys/http/client.h"

namespace platform::consul {

extern const base::Error ErrNoEndpoint;   // "no endpoint"
extern const base::Error errNotModified;  // "consul not modified"

// The connect time-out of every dial of the package.
inline constexpr base::Duration kDialTimeout = 3 * base::Second;
// How long GetAddr waits for a socket to accept.
inline constexpr base::Duration kProbeTimeout = 50 * base::Millisecond;
// The overall time-out of one request through the client NewConsul builds.
inline constexpr base::Duration kRequestTimeout = 3 * base::Second;

struct Endpoint {
  std::string Addr;
  std::string Cluster;
  std::string Env;
  int64_t Weight = 0;
  std::shared_ptr<std::map<std::string, std::string>> Tags;
};
using Endpoints = std::vector<Endpoint>;

struct cachedEndpoints {
  base::Time UpdatedAt;
  consul::Endpoints Endpoints;
  std::string ConsulHash;
};

// Where GetAddr looks; tests replace both.
struct AddrSources {
  // A variable's value, "" when unset; the process environment when empty.
  std::function<std::string(const char*)> getenv;
  // The agent's socket on the host.
  std::string defaultSocket = "/opt/tmp/sock/consul.sock";
};

// The agent's address: a socket path (starting with "/") or "host:port" ("[v6]:port").
// Never fails: unreachable sockets are passed over, the last fallback is 127.0.0.1.
std::string GetAddr(const AddrSources& sources = {});

// An HTTP transport whose every connection goes to the agent, whatever host the request names.
// A socket transport whose socket has gone re-resolves with GetAddr (unless the request's
// context is already done) and keeps what it found for later connections.
class Transport {
 public:
  Transport(std::string addr, AddrSources sources);
  base::Result<sys::http::Response> RoundTrip(const base::Context& ctx,
                                              const sys::http::Request& req);
  // The stored agent address.
  std::string Addr() const;

 private:
  struct Route {
    std::string addr;
    std::shared_ptr<sys::http::Client> client;
    // For a transport that dials a socket, a route to a host and port keeps the client that
    // tries its address as a socket first, made once with the route (not per request).
    std::shared_ptr<sys::http::Client> socketClient;
  };
  Route route() const;
  Route replace(std::string addr);
  base::Result<sys::http::Response> send(const Route& r, bool overUnix, const base::Context& ctx,
                                         sys::http::Request req);

  const bool unixDial_;  // chosen once, at creation
  const AddrSources sources_;
  mutable std::mutex mu_;
  Route route_;  // guarded by mu_: read and replaced whole
};

std::shared_ptr<Transport> NewTransport(std::string addr, AddrSources sources = {});

// An HTTP client over a Transport with an overall time-out per request.
struct HttpClient {
  std::shared_ptr<consul::Transport> Transport;
  base::Duration Timeout;
  // The exchange, its body included, ends when Timeout has passed.
  base::Result<sys::http::Response> Do(const base::Context& ctx, const sys::http::Request& req) const;
};

// The client record; its endpoint cache stays empty in this system.
class Consul {
 public:
  explicit Consul(std::shared_ptr<HttpClient> cli) : cli_(std::move(cli)) {}
  const HttpClient& Client() const { return *cli_; }
  size_t CachedServices() const;
  int64_t LookupsRaw() const;

 private:
  std::shared_ptr<HttpClient> cli_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<cachedEndpoints>> m_;  // guarded by mu_
  int64_t nlookupraw_ = 0;                                       // guarded by mu_
};

std::shared_ptr<Consul> NewConsul(const std::string& addr, AddrSources sources = {});
std::shared_ptr<Consul> NewConsulWithHttpClient(std::shared_ptr<HttpClient> cli);

// Start-up: seeds the process-wide pseudo-random generator with the time in nanoseconds, then
// builds the process-wide client for GetAddr(). Later calls do nothing.
void Init(AddrSources sources = {});
// The process-wide client; null before Init.
std::shared_ptr<Consul> Default();

}  // namespace platform::consul
