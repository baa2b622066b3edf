/*
 * Turns environment variables into the facade's choices of running environment, agent socket and
 * vendor options. Init loads one shared object once; load parses the texts and prepare then
 * settles what depends on several of them. The getters compute their answers from those fields on
 * each call. Before Init the fields are empty, so no endpoint is found.
 */
#include "lib/metrics/v4/config/config.h"

#include <cstdlib>
#include <mutex>

#include "lib/metrics_core/config/providers/env.h"

namespace metrics::v4::config {

namespace {

GlobalConfig& defaultConfig() {
  static GlobalConfig c;
  return c;
}

}  // namespace

bool GlobalConfig::IsCloudEnv() const {
  if (!MetricsCloudVendor.empty()) return true;
  return ConfigServer == "cloudmonitor";
}

std::vector<std::string> GlobalConfig::GetExportRemoteEndpoints() const {
  const bool sidecar = isAgentSidecar();
  if (Exporting.RemoteType == "ms2") {
    // The sidecar flag changes only the directory; the socket's name follows from the remote type.
    return {sidecar ? "/sidecar/sock/metric_seqpacket.sock" : "/opt/tmp/sock/metric_seqpacket.sock"};
  }
  if (Exporting.RemoteType == "unitrove") {
    return {sidecar ? "/sidecar/sock/unitrove_metric_seqpacket.sock"
                    : "/opt/tmp/sock/unitrove_metric_seqpacket.sock"};
  }
  return {};
}

std::string GlobalConfig::GetRunningEnv() const {
  if (!IsCloudEnv()) return "TessalDefault";
  // The fallback is reached when only the configuration server marks the cloud: "cloudmonitor"
  // with no vendor gives "default".
  return MetricsCloudVendor.empty() ? "default" : MetricsCloudVendor;
}

std::vector<apm_vendor_quorv::vendor_provider::VendorOption> GlobalConfig::GetVendorOptions() const {
  // The default "metrics" filled in by load does not count: an option is passed on only when the
  // variable itself was set.
  if (!IsConfigServerSet()) return {};
  return {apm_vendor_quorv::vendor_provider::SetConfigProviderWith(ConfigServer)};
}

void GlobalConfig::load() {
  namespace p = metrics_core::config::providers;
  const p::EnvField fields[] = {
      p::StringField("MetricsCloudVendor", "METRICS_CLOUD_VENDOR", "", MetricsCloudVendor),
      p::StringField("RemoteType", "METRICS_EXPORT_REMOTE_TYPE", "ms2", Exporting.RemoteType,
                     "config.ExportRemoteType"),
      p::StringField("ConfigServer", "METRICS_CONFIG_SERVER", "metrics", ConfigServer,
                     "config.ConfigServerType"),
  };
  (void)p::ParseFromEnv(fields);  // texts never fail to convert
  // Has to follow the parse, because IsCloudEnv reads the vendor and server fields filled there.
  prepare();
}

void GlobalConfig::prepare() {
  isMetricCloudVendorSet_ = metrics_core::config::providers::EnvSet("METRICS_CLOUD_VENDOR");
  isRemoteExportConfigSet_ = metrics_core::config::providers::EnvSet("METRICS_EXPORT_REMOTE_TYPE");
  isConfigServerSet_ = metrics_core::config::providers::EnvSet("METRICS_CONFIG_SERVER");
  // An explicit remote type is kept even in a cloud. Otherwise the parsed default is replaced:
  // vendor "kubernetes" gives "unitrove", no vendor and server "metrics" gives "ms2".
  if (!isRemoteExportConfigSet_) Exporting.RemoteType = IsCloudEnv() ? "unitrove" : "ms2";
}

bool isAgentSidecar() {
  using metrics_core::config::providers::EnvIs;
  // Only the exact text "1" is asked for, so "true" does not select the sidecar paths.
  return EnvIs("METRICSERVER2_SIDECAR", "1") || EnvIs("UNITROVE_SIDECAR", "1");
}

const GlobalConfig& DefaultGlobalConfig() { return defaultConfig(); }

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { defaultConfig().load(); });
}

}  // namespace metrics::v4::config
