// The metrics SDK's library configuration: presets, then the environment, read once per SDK.
// A record is written while its SDK is built and read without a lock afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "lib/metrics_core/config/providers/env.h"

namespace metrics_core::config {

struct SelfMonitorConfig {
  bool Enabled = false;
  std::map<std::string, std::string> GlobalTags;  // only an option fills it
  friend bool operator==(const SelfMonitorConfig&, const SelfMonitorConfig&) = default;
};

struct ResourcesLimitConfig {
  int64_t MaxBatchSize = 131072;
  int64_t MaxMetricsPerClient = 1024;
  int64_t MaxFieldsPerMetric = 1024;
  friend bool operator==(const ResourcesLimitConfig&, const ResourcesLimitConfig&) = default;
};

struct LoggingConfig {
  std::string LogLevel = "info";
  bool PolishStyle = false;
  std::string FilePath;
  friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

struct ConnectionAdjustConfig {
  int64_t IntervalSec = 5;
  int64_t Threshold = 10;
  double Step = 0.1;
  friend bool operator==(const ConnectionAdjustConfig&, const ConnectionAdjustConfig&) = default;
};

struct ConnectionPoolConfig {
  int64_t MaxCap = -1;
  int64_t MaxIdle = 1024;
  int64_t InitialCap = 1;
  ConnectionAdjustConfig Adjust;
  friend bool operator==(const ConnectionPoolConfig&, const ConnectionPoolConfig&) = default;
};

inline constexpr const char* defaultAgentAddr = "/opt/tmp/sock/metric_seqpacket.sock";

struct TransportConfig {
  // Several addresses are separated by ",". The preset is the default address, so that a
  // variable present but empty never points the agent writer under the world-writable /tmp.
  std::string Addrs = defaultAgentAddr;
  std::string Network = "unixpacket";
  ConnectionPoolConfig ConnPooling;
  friend bool operator==(const TransportConfig&, const TransportConfig&) = default;
};

struct ExportConfig {
  TransportConfig DefaultTransport;
  friend bool operator==(const ExportConfig&, const ExportConfig&) = default;
};

class GlobalConfig;
using GlobalConfigOption = std::function<void(GlobalConfig&)>;

class GlobalConfig {
 public:
  bool DebugMode = false;
  SelfMonitorConfig SelfMonitor;
  ResourcesLimitConfig ResourcesLimit;
  LoggingConfig Logging;
  ExportConfig Exporting;
  std::string DefaultTenant = "default";
  int64_t DefaultInterval = 30;
  bool RemoveClosedClients = false;  // preset; the default when the variable is absent is true

  void UpdateSDKConfig(std::span<const GlobalConfigOption> opts);
  // A deep copy (the maps are values).
  GlobalConfig Copy() const { return *this; }
  // The record's fields as environment descriptors, in declaration order.
  std::vector<providers::EnvField> EnvFields();

  friend bool operator==(const GlobalConfig&, const GlobalConfig&) = default;
};

// 30, 60, 300, 600, 900.
inline constexpr int64_t validDefaultIntervals[] = {30, 60, 300, 600, 900};

// Presets, then the environment; a reading failure is written to the standard log
// ("failed to parse config from env: %v"), and an interval outside validDefaultIntervals is
// replaced by 30 ("set an invalid time interval: %d, reset to %d.").
GlobalConfig NewSDKConfig();

}  // namespace metrics_core::config
