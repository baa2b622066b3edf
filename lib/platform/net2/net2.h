// The host's own addresses: the private addresses of its interfaces (found
// once, on first use) and the source address of its default route. All
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace platform::net2 {

using AddressFamily = int;
inline constexpr AddressFamily FamilyIPv4 = 4;
inline constexpr AddressFamily FamilyIPv6 = 6;

// An address: 4 bytes (IPv4) or 16 bytes (IPv6, or IPv4 in 16-byte form).
struct IP {
  std::vector<uint8_t> bytes;

  // Dotted form for IPv4 (also in 16-byte form), the standard compressed
  // form for IPv6, "<nil>" for no bytes, and "?" plus hex for other lengths.
  std::string String() const;
  friend bool operator==(const IP&, const IP&) = default;
};

// Parses dotted IPv4 (giving 4 bytes) or IPv6 text (giving 16 bytes).
std::optional<IP> ParseIP(std::string_view text);

// An address with a mask of the same length.
struct IPNet {
  IP ip;
  IP mask;

  // True when ip belongs to the network; an address matches only networks
  // of its own family, IPv4 in 16-byte form counting as IPv4.
  bool Contains(const IP& addr) const;
};

// Parses "a.b.c.d/n" or "x::y/n".
std::optional<IPNet> ParseCIDR(std::string_view text);

// The preferred private address of the host, absent when it has none.
std::optional<IP> GetLocalIP();
// Every private address of the host's interfaces, in interface order.
const std::vector<IP>& GetAllLocalIP();
// Their text forms.
const std::vector<std::string>& GetAllLocalIPStr();

// The addresses (with a mask) of the interface of that name, in the order the system lists
// them; none when there is no such interface. Lists the interfaces on every call.
std::vector<IP> InterfaceAddrs(std::string_view name);

bool IsPrivateIP(const IP& ip);
bool IsV4IP(const IP& ip);
bool IsV6IP(const IP& ip);

// The source address the host uses towards the outside, tried per family in
// the given order; fails with "family not supported" for an unknown family
// (at once) and "cannot get default IP" when every target failed.
base::Result<IP> GetDefaultIPAddress(const std::vector<AddressFamily>& addressFamilies);

// The local address of a UDP socket of network ("udp4" or "udp6") connected
// to testAddr ("host:port", "[v6]:port"); connecting sends no datagram.
base::Result<IP> getLocalIPAddressByDial(std::string_view network, std::string_view testAddr);

namespace detail {

// One interface as the start-up scan sees it.
struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // Addresses that carry a network mask, in listing order.
  std::vector<IP> addrs;
};

struct LocalState {
  std::vector<IP> localIPList;
  std::vector<std::string> localIPStrList;
  std::optional<IP> localIP;
  std::string localIPStr;
};

// Steps 3 and 4 of the start-up scan on a given interface list.
LocalState BuildLocalState(const std::vector<Interface>& interfaces);

using Dialer = std::function<base::Result<IP>(std::string_view network, std::string_view addr)>;
// GetDefaultIPAddress over a replaceable dial.
base::Result<IP> DefaultIPAddress(const std::vector<AddressFamily>& addressFamilies,
                                  const Dialer& dial);

}  // namespace detail

}  // namespace platform::net2
