/*
 * Converts between textual IPs, address objects and kernel socket addresses. IPs travel as raw
 * network-order bytes, while ports are kept in host order and swapped at the kernel boundary. To4
 * is the shared test for IPv4, so an IPv4-mapped IPv6 address is printed and classified as IPv4.
 */
#include "lib/ioloom/sockaddr.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

namespace ioloom {

namespace {

const uint8_t kV4InV6Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

base::Error AddrError(const std::string& why, const std::vector<uint8_t>& ip) {
  TCPAddr a;
  a.IP = ip;
  std::string text = a.String();
  // String() ends in the default port, so the cut is at the last colon: "[::1]:0" becomes "[::1]",
  // with the colons inside the address kept.
  text = text.substr(0, text.rfind(':'));
  return base::New("address " + text + ": " + why);
}

}  // namespace

std::optional<std::vector<uint8_t>> To4(const std::vector<uint8_t>& ip) {
  if (ip.size() == 4) return ip;
  if (ip.size() == 16 && std::memcmp(ip.data(), kV4InV6Prefix, 12) == 0) {
    return std::vector<uint8_t>(ip.begin() + 12, ip.end());
  }
  return std::nullopt;
}

std::vector<uint8_t> ParseIP(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    auto* p = reinterpret_cast<const uint8_t*>(&v4);
    return std::vector<uint8_t>(p, p + 4);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    auto* p = reinterpret_cast<const uint8_t*>(&v6);
    return std::vector<uint8_t>(p, p + 16);
  }
  return {};
}

std::string TCPAddr::String() const {
  std::string host;
  if (auto v4 = To4(IP)) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, v4->data(), buf, sizeof buf);
    host = buf;
  } else if (IP.size() == 16) {
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, IP.data(), buf, sizeof buf);
    host = "[" + std::string(buf) + (Zone.empty() ? "" : "%" + Zone) + "]";
  }
  return host + ":" + std::to_string(Port);
}

int TCPAddr::family() const {
  // No IP counts as IPv4 here, as does a mapped address.
  if (IP.size() <= 4 || To4(IP)) return AF_INET;
  return AF_INET6;
}

bool TCPAddr::isWildcard() const {
  if (IP.empty()) return true;
  for (uint8_t b : IP) {
    if (b != 0) {
      auto v4 = To4(IP);
      return v4 && (*v4)[0] == 0 && (*v4)[1] == 0 && (*v4)[2] == 0 && (*v4)[3] == 0;
    }
  }
  return true;
}

base::Result<std::optional<Sockaddr>> TCPAddr::sockaddr(int family) const {
  auto r = ipToSockaddr(family, IP, Port, Zone);
  if (!r.ok()) return r.err();
  return std::optional<Sockaddr>(*r);
}

base::Result<std::optional<Sockaddr>> UnixAddr::sockaddr(int) const {
  Sockaddr out;
  auto* un = reinterpret_cast<sockaddr_un*>(&out.storage);
  // Using >= keeps one byte of sun_path for the terminating NUL, which the zeroed storage supplies
  // and the + 1 in the length below counts.
  if (Name.size() >= sizeof(un->sun_path)) return base::New("invalid argument: unix path too long");
  un->sun_family = AF_UNIX;
  std::memcpy(un->sun_path, Name.data(), Name.size());
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Name.size() + 1);
  return std::optional<Sockaddr>(out);
}

std::shared_ptr<const Addr> sockaddrToAddr(const sockaddr* sa, socklen_t len) {
  // The family field may be read only if len covers it.
  if (sa == nullptr || len < static_cast<socklen_t>(sizeof(sa_family_t))) return nullptr;
  switch (sa->sa_family) {
    case AF_INET: {
      auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      auto a = std::make_shared<TCPAddr>();
      auto* p = reinterpret_cast<const uint8_t*>(&in->sin_addr);
      a->IP.assign(p, p + 4);
      a->Port = ntohs(in->sin_port);
      return a;
    }
    case AF_INET6: {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
      auto a = std::make_shared<TCPAddr>();
      auto* p = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
      a->IP.assign(p, p + 16);
      a->Port = ntohs(in6->sin6_port);
      if (in6->sin6_scope_id != 0) {
        char name[IF_NAMESIZE];
        // An interface index that no longer resolves to a name leaves Zone empty instead of
        // failing the conversion.
        if (if_indextoname(in6->sin6_scope_id, name) != nullptr) a->Zone = name;
      }
      return a;
    }
    case AF_UNIX: {
      auto* un = reinterpret_cast<const sockaddr_un*>(sa);
      // An unnamed peer reports a length that ends before sun_path, giving max 0 and an empty
      // name. Otherwise the scan stops at the reported length or the array's end, because the
      // kernel's path need not be NUL-terminated.
      size_t max = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
      max = std::min(max, sizeof(un->sun_path));
      size_t n = strnlen(un->sun_path, max);
      return std::make_shared<UnixAddr>(std::string(un->sun_path, n), "unix");
    }
    default:
      return nullptr;
  }
}

base::Result<Sockaddr> ipToSockaddr(int family, const std::vector<uint8_t>& ip, int port,
                                    const std::string&) {
  Sockaddr out;
  if (family == AF_INET) {
    // An empty IP keeps these zeros and so becomes 0.0.0.0.
    std::vector<uint8_t> v4(4, 0);
    if (!ip.empty()) {
      auto t = To4(ip);
      if (!t) return AddrError("non-IPv4 address", ip);
      v4 = *t;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in->sin_addr, v4.data(), 4);
    out.len = sizeof(sockaddr_in);
    return out;
  }
  if (family == AF_INET6) {
    std::vector<uint8_t> v6(16, 0);
    bool unspecified4 = ip.size() == 4 && ip == std::vector<uint8_t>(4, 0);
    if (!ip.empty() && !unspecified4) {
      if (ip.size() == 16) {
        v6 = ip;
      } else if (ip.size() == 4) {
        std::memcpy(v6.data(), kV4InV6Prefix, 12);
        std::memcpy(v6.data() + 12, ip.data(), 4);
      } else {
        return AddrError("non-IPv6 address", ip);
      }
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in6->sin6_addr, v6.data(), 16);
    in6->sin6_scope_id = 0;
    out.len = sizeof(sockaddr_in6);
    return out;
  }
  return base::New("invalid address family");
}

}  // namespace ioloom
