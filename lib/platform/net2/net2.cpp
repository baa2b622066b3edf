/*
 * Finds the host's own addresses in two ways: a scan of the network interfaces, and the source
 * address the kernel picks for a connected UDP socket. The scan runs from ListInterfaces through
 * BuildLocalState into State, which caches it for the life of the process and serves the
 * GetLocalIP and GetAllLocalIP calls. The socket way does its work anew on each call, walking a
 * list of dial targets until one succeeds. Range tests first reduce IPv4 in 16-byte form to 4
 * bytes, so both forms give the same answer.
 */
#include "lib/platform/net2/net2.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "lib/base/errno_text.h"

namespace platform::net2 {
namespace {

// The ::ffff:0:0/96 prefix, which marks an IPv4 address held in 16 bytes.
const uint8_t v4InV6Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The private ranges, in order of preference for GetLocalIP. The /40 range
// is the operator's own IPv6 allocation.
const char* const kPrivateNetTexts[] = {
    "10.0.0.0/8",     "fc00::/7",       "fdbd::/16",  "fd00:5e00::/40",
    "172.16.0.0/12", "192.168.0.0/16", "33.0.0.0/8",
};

// Dial targets of GetDefaultIPAddress (UDP port 53): a public resolver, then
// a resolver inside the private range, per family.
const char* const kIPv4Targets[] = {"8.8.8.8:53", "10.0.0.2:53"};
const char* const kIPv6Targets[] = {"[2001:4860:4860::8888]:53", "[fd00::2]:53"};

const base::Error& errNotSupportFamily() {
  static const base::Error e = base::New("family not supported");
  return e;
}
const base::Error& errCannotGetDefaultIP() {
  static const base::Error e = base::New("cannot get default IP");
  return e;
}

// Parsed once, on first use, in table order, which BuildLocalState relies on for preference. The
// result of ParseCIDR is dereferenced unchecked, so each table entry must be a valid CIDR text.
const std::vector<IPNet>& privateNets() {
  static const std::vector<IPNet> nets = [] {
    std::vector<IPNet> out;
    for (const char* t : kPrivateNetTexts) out.push_back(*ParseCIDR(t));
    return out;
  }();
  return nets;
}

bool HasV4Prefix(const IP& ip) {
  return ip.bytes.size() == 16 && std::memcmp(ip.bytes.data(), v4InV6Prefix, 12) == 0;
}

// The 4-byte form of an IPv4 address, or the address unchanged.
IP To4OrSelf(const IP& ip) {
  if (HasV4Prefix(ip)) return IP{{ip.bytes.begin() + 12, ip.bytes.end()}};
  return ip;
}

bool IsLoopback(const IP& ip) {
  IP a = To4OrSelf(ip);
  if (a.bytes.size() == 4) return a.bytes[0] == 127;
  if (a.bytes.size() != 16) return false;
  for (int i = 0; i < 15; i++) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[15] == 1;
}

// Treats every family but AF_INET as IPv6, so callers must pass only these two. The bytes are
// copied in network order, the order IP uses.
IP FromSockaddr(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* p = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return IP{{p, p + 4}};
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  const auto* p = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
  return IP{{p, p + 16}};
}

// The host's interfaces in index order with their masked addresses.
std::vector<detail::Interface> ListInterfaces(bool* ok) {
  ifaddrs* list = nullptr;
  *ok = getifaddrs(&list) == 0;
  if (!*ok) return {};
  std::map<unsigned, detail::Interface> byIndex;
  // getifaddrs gives an entry per address, so one interface can come up several times; the map
  // merges its entries and sorts the interfaces by index.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    unsigned index = if_nametoindex(a->ifa_name);
    detail::Interface& itf = byIndex[index];
    itf.name = a->ifa_name;
    itf.up = (a->ifa_flags & IFF_UP) != 0;
    itf.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // The interface is already recorded at this point, so one without usable addresses is still
    // listed, with its flags.
    if (!a->ifa_addr || !a->ifa_netmask) continue;
    if (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6) continue;
    itf.addrs.push_back(FromSockaddr(a->ifa_addr));
  }
  freeifaddrs(list);
  std::vector<detail::Interface> out;
  for (auto& [index, itf] : byIndex) out.push_back(std::move(itf));
  return out;
}

// The static is initialized once even under concurrent first calls. A failed scan is cached too,
// as an empty state, and later changes to the interfaces are not noticed.
const detail::LocalState& State() {
  static const detail::LocalState state = [] {
    bool ok = false;
    std::vector<detail::Interface> interfaces = ListInterfaces(&ok);
    if (!ok) return detail::LocalState{};
    return detail::BuildLocalState(interfaces);
  }();
  return state;
}


// Splits "host:port" or "[host]:port".
bool SplitHostPort(std::string_view addr, std::string* host, std::string* port) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[fd00::2]:53"
  // gives host "fd00::2" and port "53".
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = addr.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = std::string(h);
  *port = std::string(addr.substr(colon + 1));
  return true;
}

}  // namespace

std::string IP::String() const {
  if (bytes.empty()) return "<nil>";
  IP a = To4OrSelf(*this);
  char buf[INET6_ADDRSTRLEN];
  if (a.bytes.size() == 4) {
    inet_ntop(AF_INET, a.bytes.data(), buf, sizeof buf);
    return buf;
  }
  if (a.bytes.size() == 16) {
    inet_ntop(AF_INET6, a.bytes.data(), buf, sizeof buf);
    return buf;
  }
  // Neither 4 nor 16 bytes: the bytes 0x0a 0xff come out as "?0aff".
  static const char hex[] = "0123456789abcdef";
  std::string out = "?";
  for (uint8_t b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::optional<IP> ParseIP(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string t(text);
  uint8_t buf[16];
  if (inet_pton(AF_INET, t.c_str(), buf) == 1) return IP{{buf, buf + 4}};
  if (inet_pton(AF_INET6, t.c_str(), buf) == 1) return IP{{buf, buf + 16}};
  return std::nullopt;
}

std::optional<IPNet> ParseCIDR(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IP> ip = ParseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  std::string_view bitsText = text.substr(slash + 1);
  // At most three digits, so the sum below stays under 1000 and cannot overflow before the range
  // check.
  if (bitsText.empty() || bitsText.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  const int total = static_cast<int>(ip->bytes.size()) * 8;
  if (bits > total) return std::nullopt;
  IPNet net;
  net.mask.bytes.assign(ip->bytes.size(), 0);
  // Sets bits from the top of each byte down: for /12 the mask becomes ff f0 00 00.
  for (int i = 0; i < bits; i++) net.mask.bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  net.ip = *ip;
  for (size_t i = 0; i < net.ip.bytes.size(); i++) net.ip.bytes[i] &= net.mask.bytes[i];
  return net;
}

bool IPNet::Contains(const IP& addr) const {
  IP a = To4OrSelf(addr);
  IP n = To4OrSelf(ip);
  if (a.bytes.size() != n.bytes.size() || mask.bytes.size() != n.bytes.size()) return false;
  for (size_t i = 0; i < a.bytes.size(); i++) {
    if ((a.bytes[i] & mask.bytes[i]) != (n.bytes[i] & mask.bytes[i])) return false;
  }
  return true;
}

// A failed listing and an unknown name both give an empty result.
std::vector<IP> InterfaceAddrs(std::string_view name) {
  bool ok = false;
  for (detail::Interface& itf : ListInterfaces(&ok)) {
    if (itf.name == name) return std::move(itf.addrs);
  }
  return {};
}

bool IsPrivateIP(const IP& ip) {
  for (const IPNet& n : privateNets()) {
    if (n.Contains(ip)) return true;
  }
  return false;
}

bool IsV4IP(const IP& ip) { return ip.bytes.size() == 4 || HasV4Prefix(ip); }

bool IsV6IP(const IP& ip) { return ip.bytes.size() == 16 && !HasV4Prefix(ip); }

std::optional<IP> GetLocalIP() { return State().localIP; }

const std::vector<IP>& GetAllLocalIP() { return State().localIPList; }

const std::vector<std::string>& GetAllLocalIPStr() { return State().localIPStrList; }

base::Result<IP> GetDefaultIPAddress(const std::vector<AddressFamily>& addressFamilies) {
  return detail::DefaultIPAddress(addressFamilies, getLocalIPAddressByDial);
}

base::Result<IP> getLocalIPAddressByDial(std::string_view network, std::string_view testAddr) {
  const std::string prefix = "dial " + std::string(network) + " " + std::string(testAddr) + ": ";
  int family;
  if (network == "udp4") {
    family = AF_INET;
  } else if (network == "udp6") {
    family = AF_INET6;
  } else {
    return base::New(prefix + "unknown network " + std::string(network));
  }
  std::string host, port;
  if (!SplitHostPort(testAddr, &host, &port)) return base::New(prefix + "missing port in address");

  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return base::New(prefix + gai_strerror(rc));

  int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    // Saved first, because freeaddrinfo may change errno.
    int err = errno;
    freeaddrinfo(res);
    return base::New(prefix + "socket: " + base::HostErrnoText(err));
  }
  // Connecting a UDP socket makes the kernel choose a route and with it the local address, which
  // getsockname then reads. Without a route it fails, and DefaultIPAddress moves on to its next
  // target.
  rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
  int err = errno;
  freeaddrinfo(res);
  if (rc != 0) {
    ::close(fd);
    return base::New(prefix + "connect: " + base::HostErrnoText(err));
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  err = errno;
  ::close(fd);
  if (rc != 0) return base::New(prefix + "getsockname: " + base::HostErrnoText(err));
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&local));
}

namespace detail {

// Takes interfaces that are up and not loopback, and keeps their private addresses. The two lists
// are filled together, so equal positions describe the same address.
LocalState BuildLocalState(const std::vector<Interface>& interfaces) {
  LocalState s;
  for (const Interface& itf : interfaces) {
    if (!itf.up || itf.loopback) continue;
    for (const IP& ip : itf.addrs) {
      if (IsLoopback(ip) || !IsPrivateIP(ip)) continue;
      s.localIPList.push_back(ip);
      s.localIPStrList.push_back(ip.String());
    }
  }
  for (const IPNet& n : privateNets()) {
    auto it = std::find_if(s.localIPList.begin(), s.localIPList.end(),
                           [&](const IP& ip) { return n.Contains(ip); });
    if (it != s.localIPList.end()) {
      s.localIP = *it;
      s.localIPStr = it->String();
      break;
    }
  }
  return s;
}

base::Result<IP> DefaultIPAddress(const std::vector<AddressFamily>& addressFamilies,
                                  const Dialer& dial) {
  for (AddressFamily family : addressFamilies) {
    const char* const* targets;
    const char* network;
    if (family == FamilyIPv4) {
      targets = kIPv4Targets;
      network = "udp4";
    } else if (family == FamilyIPv6) {
      targets = kIPv6Targets;
      network = "udp6";
    } else {
      // Reached only if the families before it gave no address; an earlier success returns without
      // looking at the rest.
      return errNotSupportFamily();
    }
    // The bound must match the length of both target tables, as the pointer carries no size.
    for (int i = 0; i < 2; i++) {
      base::Result<IP> r = dial(network, targets[i]);
      if (r.ok()) return r;
    }
  }
  // An empty family list ends here as well. The errors of the single dials are dropped.
  return errCannotGetDefaultIP();
}

}  // namespace detail

}  // namespace platform::net2
