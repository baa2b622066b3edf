// The JSON records of the monitoring configuration service and its router, with their
// decoders (keys matched without regard to case, unknown keys ignored, nesting and sizes
// bounded) and their String forms. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace apm_vendor_quorv::config_service {

struct Domains {
  std::string PortalQueryDomain, PortalBosunDomain, AlarmQueryDomain, VantorQueryDomain,
      VantorBosunDomain, ConfigSvcDomain, ProducerProxyPublic, ProducerProxyPrivate;
};

struct RouterResult {
  std::string Vdc;
  std::string ProducerConsul;
  std::optional<Domains> domains;
};

struct RouterResponse {
  int64_t Code = 0;
  std::string Msg;
  std::optional<RouterResult> Result;
  std::string String() const;
};

struct IntervalResult {
  std::string Tenant;
  int64_t IntervalInSec = 0;
};

struct TenantIntervalResponse {
  int64_t Code = 0;
  std::string Msg;
  std::optional<std::vector<IntervalResult>> Result;
  std::string String() const;
};

struct ConsulNodeResult {
  std::string Host;
  int64_t Port = 0;
  std::optional<std::map<std::string, std::string>> Tags;
};

struct ConsulNodeResponse {
  int64_t Code = 0;
  std::string Msg;
  std::optional<std::vector<std::optional<ConsulNodeResult>>> Result;
  std::string String() const;
};

// Answers larger than this are refused before decoding.
inline constexpr size_t maxResponseBytes = 1 << 20;

base::Error Unmarshal(std::string_view body, RouterResponse& out);
base::Error Unmarshal(std::string_view body, TenantIntervalResponse& out);
base::Error Unmarshal(std::string_view body, ConsulNodeResponse& out);

}  // namespace apm_vendor_quorv::config_service
