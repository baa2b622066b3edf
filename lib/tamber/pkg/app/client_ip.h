// Client addresses: the peer's address and the client address taken from
// forwarding headers when the peer is a trusted proxy. By default no proxy
// is trusted, so the answer is the peer itself. Options are read-only once
// a function is built from them; the functions may run on many tasks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tamber/pkg/app/context.h"

namespace tamber::pkg::app {

// An IP network: a 4- or 16-byte address and mask of the same length.
struct IPNet {
  std::vector<uint8_t> IP;
  std::vector<uint8_t> Mask;
  bool Contains(const std::vector<uint8_t>& ip) const;
};

// Parses "a.b.c.d/n" or "x::y/n".
std::optional<IPNet> ParseCIDR(std::string_view cidr);
// The 4-byte form of an IPv4 (or IPv4-mapped) address, else 16 bytes; nullopt for no address.
std::optional<std::vector<uint8_t>> ParseIP(std::string_view s);

struct ClientIPOptions {
  std::vector<std::string> RemoteIPHeaders;
  std::vector<IPNet> TrustedCIDRs;
};

// "X-Forwarded-For", then "X-Real-IP", and no trusted proxy.
const ClientIPOptions& defaultClientIPOptions();
ClientIP ClientIPWithOption(ClientIPOptions opts);
std::string defaultClientIP(RequestContext& ctx);

bool isTrustedProxy(const std::vector<IPNet>& trustedCIDRs, const std::optional<std::vector<uint8_t>>& ip);
std::pair<std::string, bool> validateHeader(const std::vector<IPNet>& trustedCIDRs,
                                            std::string_view header);

// The TCP address 0.0.0.0:0.
std::shared_ptr<const network::Addr> zeroTCPAddr();

}  // namespace tamber::pkg::app
