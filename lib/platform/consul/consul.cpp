#include "lib/platform/consul/consul.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib/sys/http/transport_error.h"

namespace platform::consul {

const base::Error ErrNoEndpoint = base::New("no endpoint");
const base::Error errNotModified = base::New("consul not modified");

namespace {

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// True when a Unix-domain stream connection to path succeeds within timeout (a listener whose
// backlog is full holds a connect up to the send time-out); it is closed again.
bool unixReachable(const std::string& path, base::Duration timeout) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{};
  tv.tv_usec = static_cast<suseconds_t>(timeout.Microseconds());
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// host and port joined, an IPv6 host in square brackets.
std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// The request with its authority replaced by addr ("host:port"): the connection goes there.
sys::http::Request toAgent(sys::http::Request req, const std::string& addr) {
  size_t scheme = req.URL.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = req.URL.find_first_of("/?#", start);
  std::string rest = end == std::string::npos ? "" : req.URL.substr(end);
  req.URL = req.URL.substr(0, start) + addr + rest;
  if (!req.DisplayURL.empty()) req.DisplayURL = req.URL;
  return req;
}

sys::http::ClientOptions agentOptions(const std::string& socket) {
  sys::http::ClientOptions o;
  o.ConnectTimeout = kDialTimeout;
  o.MaxIdleConnsPerHost = 2;
  o.UnixSocketPath = socket;
  return o;
}

bool isConnectFailure(const base::Error& err) {
  const auto* t = base::As<sys::http::TransportError>(err);
  return t != nullptr && t->kind() == sys::http::FailureKind::kConnect;
}

std::mutex defaultMu;
std::shared_ptr<Consul> defaultConsul;  // guarded by defaultMu

}  // namespace

std::string GetAddr(const AddrSources& sources) {
  auto env = sources.getenv ? sources.getenv : processEnv;
  std::string uds = env("QUORV_SD_UDS_PATH");
  if (!uds.empty() && unixReachable(uds, kProbeTimeout)) return uds;
  std::string host;
  for (const char* name : {"CONSUL_HTTP_HOST", "MY_HOST_IP", "DRAVIK_HOST_IP", "MY_HOST_IPV6"}) {
    host = env(name);
    if (!host.empty()) break;
  }
  if (host.empty()) {
    if (fileExists(sources.defaultSocket) && unixReachable(sources.defaultSocket, kProbeTimeout)) {
      return sources.defaultSocket;
    }
    host = "127.0.0.1";
  }
  std::string port = env("CONSUL_HTTP_PORT");
  if (port.empty()) port = "2280";
  return joinHostPort(host, port);
}

// --- Transport ---

Transport::Transport(std::string addr, AddrSources sources)
    : unixDial_(addr.starts_with("/")), sources_(std::move(sources)) {
  route_ = Route{addr, std::make_shared<sys::http::Client>(agentOptions(unixDial_ ? addr : "")), nullptr};
}

Transport::Route Transport::route() const {
  std::lock_guard lk(mu_);
  return route_;
}

Transport::Route Transport::replace(std::string addr) {
  bool overUnix = addr.starts_with("/");
  Route r{addr, std::make_shared<sys::http::Client>(agentOptions(overUnix ? addr : "")), nullptr};
  if (unixDial_ && !overUnix) r.socketClient = std::make_shared<sys::http::Client>(agentOptions(addr));
  std::lock_guard lk(mu_);
  route_ = r;
  return r;
}

std::string Transport::Addr() const { return route().addr; }

base::Result<sys::http::Response> Transport::send(const Route& r, bool overUnix,
                                                  const base::Context& ctx,
                                                  sys::http::Request req) {
  if (!overUnix) req = toAgent(std::move(req), r.addr);
  return r.client->RoundTrip(ctx, req);
}

base::Result<sys::http::Response> Transport::RoundTrip(const base::Context& ctx,
                                                       const sys::http::Request& req) {
  Route r = route();
  if (!unixDial_) return send(r, false, ctx, req);
  // The socket dial: the stored address is tried over a Unix-domain socket (also after it was
  // replaced by a host and port, which then fails and resolves again).
  Route unixRoute = r;
  if (!r.addr.starts_with("/")) unixRoute.client = r.socketClient;
  auto first = send(unixRoute, true, ctx, req);
  if (first.ok() || !isConnectFailure(first.err()) || ctx.IsDone()) return first;
  Route next = replace(GetAddr(sources_));
  return send(next, next.addr.starts_with("/"), ctx, req);
}

std::shared_ptr<Transport> NewTransport(std::string addr, AddrSources sources) {
  return std::make_shared<Transport>(std::move(addr), std::move(sources));
}

// --- the client ---

base::Result<sys::http::Response> HttpClient::Do(const base::Context& ctx,
                                                 const sys::http::Request& req) const {
  // The deadline context travels with the exchange, so it bounds the body too.
  // The deadline ends it; the cancel function is dropped, not called, so the body stays
  // readable until then.
  auto limited = base::WithTimeout(ctx, Timeout.chrono()).first;
  return Transport->RoundTrip(limited, req);
}

size_t Consul::CachedServices() const {
  std::shared_lock lk(mu_);
  return m_.size();
}

int64_t Consul::LookupsRaw() const {
  std::shared_lock lk(mu_);
  return nlookupraw_;
}

std::shared_ptr<Consul> NewConsulWithHttpClient(std::shared_ptr<HttpClient> cli) {
  return std::make_shared<Consul>(std::move(cli));
}

std::shared_ptr<Consul> NewConsul(const std::string& addr, AddrSources sources) {
  auto cli = std::make_shared<HttpClient>();
  cli->Transport = NewTransport(addr, std::move(sources));
  cli->Timeout = kRequestTimeout;
  return NewConsulWithHttpClient(std::move(cli));
}

void Init(AddrSources sources) {
  std::lock_guard lk(defaultMu);
  if (defaultConsul) return;
  std::srand(static_cast<unsigned>(base::Now().UnixNano()));
  defaultConsul = NewConsul(GetAddr(sources), sources);
}

std::shared_ptr<Consul> Default() {
  std::lock_guard lk(defaultMu);
  return defaultConsul;
}

}  // namespace platform::consul
