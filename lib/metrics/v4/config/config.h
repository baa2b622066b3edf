// The start-up facade's own environment configuration: the cloud vendor word, the kind of local
// metrics agent and the configuration provider to use. Read once at start-up into
// DefaultGlobalConfig; read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "lib/apm_vendor_quorv/vendor_provider/vendor_provider.h"

namespace metrics::v4::config {

using ExportRemoteType = std::string;
using ConfigServerType = std::string;

struct ExportConfig {
  ExportRemoteType RemoteType;  // "ms2" or "unitrove"
};

class GlobalConfig {
 public:
  std::string MetricsCloudVendor;
  ExportConfig Exporting;
  ConfigServerType ConfigServer;

  // A cloud vendor is named, or the configuration server is "cloudmonitor".
  bool IsCloudEnv() const;
  bool IsRemoteExportConfigSet() const { return isRemoteExportConfigSet_; }
  bool IsConfigServerSet() const { return isConfigServerSet_; }
  // The agent's socket for the remote type (sidecar paths with METRICSERVER2_SIDECAR or
  // UNITROVE_SIDECAR set to "1"); empty for an unknown type.
  std::vector<std::string> GetExportRemoteEndpoints() const;
  // "TessalDefault" outside a cloud; else the vendor word, or "default".
  std::string GetRunningEnv() const;
  std::vector<apm_vendor_quorv::vendor_provider::VendorOption> GetVendorOptions() const;

  // Reads the three variables (reading errors are ignored) and settles the remote type.
  void load();

 private:
  void prepare();
  bool isRemoteExportConfigSet_ = false;
  bool isConfigServerSet_ = false;
  bool isMetricCloudVendorSet_ = false;
};

bool isAgentSidecar();

// Filled by Init.
const GlobalConfig& DefaultGlobalConfig();
void Init();

}  // namespace metrics::v4::config
