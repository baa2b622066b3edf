// Endpoint addresses of the Workload API: tcp://<loopback ip>:<port> or unix:///<path>.
#include <cstdlib>

#include "lib/base/url.h"
#include "lib/platform/net2/net2.h"
#include "lib/vesk/workloadapi/client.h"

namespace vesk::workloadapi {
namespace {

bool isLoopback(const platform::net2::IP& ip) {
  const auto& b = ip.bytes;
  if (b.size() == 4) return b[0] == 127;
  if (b.size() != 16) return false;
  static const uint8_t v4prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(b.begin(), b.begin() + 12, v4prefix)) return b[12] == 127;
  // What remains is plain IPv6, where loopback is the single address ::1: fifteen zero bytes and a
  // final 1.
  for (size_t i = 0; i < 15; ++i) {
    if (b[i] != 0) return false;
  }
  return b[15] == 1;
}

base::Result<std::string> tcpTarget(const base::URL& u) {
  if (!u.Opaque.empty()) return base::New("workload endpoint tcp socket URI must not be opaque");
  if (u.User) return base::New("workload endpoint tcp socket URI must not include user info");
  if (u.Host.empty()) return base::New("workload endpoint tcp socket URI must include a host");
  if (!u.Path.empty()) return base::New("workload endpoint tcp socket URI must not include a path");
  if (!u.RawQuery.empty()) return base::New("workload endpoint tcp socket URI must not include query values");
  if (!u.Fragment.empty()) return base::New("workload endpoint tcp socket URI must not include a fragment");
  // Host names are not resolved, so "localhost" is refused here even though it normally means this
  // machine.
  auto ip = platform::net2::ParseIP(u.Hostname());
  if (!ip) return base::New("workload endpoint tcp socket URI host component must be an IP:port");
  if (u.Port().empty()) return base::New("workload endpoint tcp socket URI host component must include a port");
  // The connection carries no transport security, so it stays on this host.
  if (!isLoopback(*ip)) return base::New("workload endpoint tcp socket URI host component must be a loopback IP");
  std::string host = ip->String();
  // An IPv6 address needs brackets, or its own colons would run into the port: ::1 with port 8081
  // becomes [::1]:8081.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + u.Port();
}

base::Result<std::string> unixTarget(const base::URL& u) {
  if (!u.Opaque.empty()) return base::New("workload endpoint unix socket URI must not be opaque");
  if (u.User) return base::New("workload endpoint unix socket URI must not include user info");
  if (u.Host.empty() && u.Path.empty()) return base::New("workload endpoint unix socket URI must include a path");
  if (!u.RawQuery.empty()) return base::New("workload endpoint unix socket URI must not include query values");
  if (!u.Fragment.empty()) return base::New("workload endpoint unix socket URI must not include a fragment");
  // Unlike the tcp form, the target keeps its scheme, because gRPC itself understands unix:
  // targets.
  return u.String();
}

}  // namespace

// A variable that is set but empty gives an empty string and not nullopt, so the caller can tell
// it from an unset one.
std::optional<std::string> GetDefaultAddress() {
  const char* v = std::getenv("SPIFFE_ENDPOINT_SOCKET");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

base::Result<std::string> parseTargetFromAddr(const std::string& addr) {
  auto u = base::ParseURL(addr);
  if (!u.ok()) return base::New("workload endpoint socket is not a valid URI: " + u.err().Message());
  if (u->Scheme == "tcp") return tcpTarget(*u);
  if (u->Scheme == "unix") return unixTarget(*u);
  return base::New("workload endpoint socket URI must have a tcp:// or unix:// scheme");
}

}  // namespace vesk::workloadapi
