// Network addresses of the poller (TCP and Unix-domain) and their conversion to and from kernel
// socket addresses. Addresses are immutable values, safe to share between threads.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace ioloom {

class Addr {
 public:
  virtual ~Addr() = default;
  virtual std::string Network() const = 0;
  virtual std::string String() const = 0;
};

// A kernel socket address with its length.
struct Sockaddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

class TCPAddr : public Addr {
 public:
  std::vector<uint8_t> IP;  // 4 or 16 bytes; empty means no IP
  int Port = 0;
  std::string Zone;

  std::string Network() const override { return "tcp"; }
  // "1.2.3.4:80", "[::1]:80", "[fe80::1%eth0]:80", ":80" without an IP.
  std::string String() const override;
  int family() const;
  bool isWildcard() const;
  base::Result<std::optional<Sockaddr>> sockaddr(int family) const;
};

class UnixAddr : public Addr {
 public:
  UnixAddr(std::string name, std::string net) : Name(std::move(name)), Net(std::move(net)) {}
  std::string Name;
  std::string Net;

  std::string Network() const override { return Net; }
  std::string String() const override { return Name; }
  int family() const { return AF_UNIX; }
  bool isWildcard() const { return Name.empty(); }
  base::Result<std::optional<Sockaddr>> sockaddr(int family) const;
};

// The 4-byte form of an IP (also of an IPv4-mapped IPv6 address), if it has one.
std::optional<std::vector<uint8_t>> To4(const std::vector<uint8_t>& ip);
// Parses a textual IP ("1.2.3.4", "::1"); empty when it is not one.
std::vector<uint8_t> ParseIP(const std::string& text);

// Kernel to address: IPv4/IPv6 give TCPAddr, Unix gives UnixAddr "unix"; anything else null.
std::shared_ptr<const Addr> sockaddrToAddr(const sockaddr* sa, socklen_t len);
// Address to kernel for AF_INET / AF_INET6.
base::Result<Sockaddr> ipToSockaddr(int family, const std::vector<uint8_t>& ip, int port,
                                    const std::string& zone);

}  // namespace ioloom
