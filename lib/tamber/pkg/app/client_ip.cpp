/*
 * Works out the address a request came from. The parsing helpers turn text into byte vectors and
 * masked networks. The function built by ClientIPWithOption takes the peer address, tests it
 * against the trusted networks, and consults the forwarding headers only if that test passes.
 * Whatever fails later in the header path falls back to the peer's own address.
 */
#include "lib/tamber/pkg/app/client_ip.h"

#include <arpa/inet.h>

#include <cstring>

#include "lib/base/strconv.h"

namespace tamber::pkg::app {

namespace {

class tcpAddr final : public network::Addr {
 public:
  std::string Network() const override { return "tcp"; }
  std::string String() const override { return "0.0.0.0:0"; }
};

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits host:port ("[v6]:port" for IPv6); false when the form is wrong.
bool splitHostPort(std::string_view hp, std::string& host) {
  // For "[::1]:80" the bracket closes at index 4, so the three characters from index 1, "::1",
  // become the host.
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 >= hp.size() || hp[end + 1] != ':') return false;
    host.assign(hp.substr(1, end - 1));
    return true;
  }
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;
  // A second colon without brackets is refused, because a bare IPv6 address leaves no way to tell
  // where the host ends.
  if (hp.substr(0, colon).find(':') != std::string_view::npos) return false;
  host.assign(hp.substr(0, colon));
  return true;
}

const std::vector<uint8_t>& loopbackIP() {
  static const std::vector<uint8_t> ip{127, 0, 0, 1};
  return ip;
}

}  // namespace

std::optional<std::vector<uint8_t>> ParseIP(std::string_view s) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string str(s);
  uint8_t buf[16];
  if (inet_pton(AF_INET, str.c_str(), buf) == 1) return std::vector<uint8_t>(buf, buf + 4);
  if (inet_pton(AF_INET6, str.c_str(), buf) == 1) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(buf, mapped, 12) == 0) return std::vector<uint8_t>(buf + 12, buf + 16);
    return std::vector<uint8_t>(buf, buf + 16);
  }
  return std::nullopt;
}

std::optional<IPNet> ParseCIDR(std::string_view cidr) {
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(cidr.substr(0, slash));
  if (!ip) return std::nullopt;
  auto bits = base::Atoi(std::string(cidr.substr(slash + 1)));
  if (!bits.ok()) return std::nullopt;
  int n = *bits;
  int total = static_cast<int>(ip->size()) * 8;
  if (n < 0 || n > total) return std::nullopt;
  IPNet net;
  net.Mask.assign(ip->size(), 0);
  // Sets the n leading bits, high bit first: n = 12 gives ff f0 00 00.
  for (int i = 0; i < n; i++) net.Mask[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
  net.IP = *ip;
  for (size_t i = 0; i < net.IP.size(); i++) net.IP[i] &= net.Mask[i];
  return net;
}

// Relies on IP being masked already: a hand-built network with host bits set would match nothing.
// Differing lengths, such as IPv6 against IPv4, count as no match.
bool IPNet::Contains(const std::vector<uint8_t>& ip) const {
  if (ip.size() != IP.size() || Mask.size() != IP.size()) return false;
  for (size_t i = 0; i < ip.size(); i++) {
    if ((ip[i] & Mask[i]) != IP[i]) return false;
  }
  return true;
}

const ClientIPOptions& defaultClientIPOptions() {
  static const ClientIPOptions opts{{"X-Forwarded-For", "X-Real-IP"}, {}};
  return opts;
}

bool isTrustedProxy(const std::vector<IPNet>& trustedCIDRs,
                    const std::optional<std::vector<uint8_t>>& ip) {
  if (!ip || trustedCIDRs.empty()) return false;
  for (const IPNet& n : trustedCIDRs) {
    if (n.Contains(*ip)) return true;
  }
  return false;
}

std::pair<std::string, bool> validateHeader(const std::vector<IPNet>& trustedCIDRs,
                                            std::string_view header) {
  if (header.empty()) return {{}, false};
  std::vector<std::string_view> items;
  size_t start = 0;
  for (;;) {
    size_t comma = header.find(',', start);
    items.push_back(header.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                         : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (size_t i = items.size(); i-- > 0;) {
    std::string_view item = trimSpace(items[i]);
    auto ip = ParseIP(item);
    if (!ip) return {{}, false};
    if (i == 0 || !isTrustedProxy(trustedCIDRs, ip)) return {std::string(item), true};
  }
  return {{}, false};
}

// The options are moved into the returned function, so each function keeps its own set.
ClientIP ClientIPWithOption(ClientIPOptions opts) {
  return [opts = std::move(opts)](RequestContext& ctx) -> std::string {
    auto addr = ctx.RemoteAddr();
    std::string fallback;
    bool trusted = false;
    if (addr->Network().rfind("unix", 0) == 0) {
      fallback = addr->String();
      trusted = isTrustedProxy(opts.TrustedCIDRs, loopbackIP());
    } else {
      std::string host;
      if (!splitHostPort(trimSpace(addr->String()), host)) return {};
      fallback = host;
      trusted = isTrustedProxy(opts.TrustedCIDRs, ParseIP(host));
    }
    if (trusted) {
      // Header order is priority: the first header that validates wins, and later ones are not
      // read.
      for (const std::string& name : opts.RemoteIPHeaders) {
        auto [ip, valid] = validateHeader(opts.TrustedCIDRs, ctx.Request.Header.Get(name));
        if (valid) return ip;
      }
    }
    return fallback;
  };
}

std::string defaultClientIP(RequestContext& ctx) {
  static const ClientIP fn = ClientIPWithOption(defaultClientIPOptions());
  return fn(ctx);
}

std::shared_ptr<const network::Addr> zeroTCPAddr() {
  static const auto a = std::make_shared<const tcpAddr>();
  return a;
}

}  // namespace tamber::pkg::app
