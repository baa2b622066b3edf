/*
 * Builds the SDK's settings record by laying environment variables over the presets of a fresh
 * GlobalConfig. NewSDKConfig asks the record for its field descriptors, lets ParseFromEnv write
 * through them, then checks the interval. UpdateSDKConfig is a separate step in which functions
 * given by the caller change a record in place.
 */
#include "lib/metrics_core/config/global_config.h"

#include "lib/base/stdlog.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core::config {

using providers::BoolField;
using providers::FloatField;
using providers::IntField;
using providers::StringField;

// Options run in span order, so a later one overrides an earlier one; an empty std::function would
// throw std::bad_function_call.
void GlobalConfig::UpdateSDKConfig(std::span<const GlobalConfigOption> opts) {
  for (const auto& o : opts) o(*this);
}

// The descriptors write into the members of this very object, so the list must not be used after
// it is gone. The default text is separate from the preset: with METRICS_CLEAN_CLIENT absent,
// "true" is parsed and replaces the preset false, while a present but empty variable leaves false.
std::vector<providers::EnvField> GlobalConfig::EnvFields() {
  auto& t = Exporting.DefaultTransport;
  auto& p = t.ConnPooling;
  return {
      BoolField("DebugMode", "DEBUG_KESTRAN_METRICS", "false", DebugMode),
      BoolField("Enabled", "METRICS_ENABLE_MONITOR", "false", SelfMonitor.Enabled),
      IntField("MaxBatchSize", "METRICS_MAX_BATCH_SIZE", "131072", ResourcesLimit.MaxBatchSize),
      IntField("MaxMetricsPerClient", "METRICS_MAX_METRICS_PER_CLIENT", "1024",
               ResourcesLimit.MaxMetricsPerClient),
      IntField("MaxFieldsPerMetric", "METRICS_MAX_FIELDS_PER_METRIC", "1024",
               ResourcesLimit.MaxFieldsPerMetric),
      StringField("LogLevel", "METRICS_LOG_LEVEL", "info", Logging.LogLevel),
      BoolField("PolishStyle", "METRICS_LOG_DETAIL", "false", Logging.PolishStyle),
      StringField("FilePath", "METRICS_LOG_FILE", "", Logging.FilePath),
      StringField("Addrs", "METRICS_EXPORT_TRANSPORT_ADDR", defaultAgentAddr, t.Addrs),
      StringField("Network", "METRICS_EXPORT_TRANSPORT_NETWORK", "unixpacket", t.Network),
      IntField("MaxCap", "METRICS_EXPORT_TRANSPORT_POOL_MAXCAP", "-1", p.MaxCap),
      IntField("MaxIdle", "METRICS_EXPORT_TRANSPORT_POOL_MAXIDLE", "1024", p.MaxIdle),
      IntField("InitialCap", "METRICS_EXPORT_TRANSPORT_POOL_INITIALCAP", "1", p.InitialCap),
      IntField("IntervalSec", "METRICS_EXPORT_TRANSPORT_POOL_ADJUST_INTERVAL", "5",
               p.Adjust.IntervalSec),
      IntField("Threshold", "METRICS_EXPORT_TRANSPORT_POOL_ADJUST_THRESHOLD", "10",
               p.Adjust.Threshold),
      FloatField("Step", "METRICS_EXPORT_TRANSPORT_POOL_ADJUST_STEP", "0.1", p.Adjust.Step),
      StringField("DefaultTenant", "METRICS_DEFAULT_TENANT", "default", DefaultTenant),
      IntField("DefaultInterval", "METRICS_DEFAULT_INTERVAL_IN_SECOND", "30", DefaultInterval),
      BoolField("RemoveClosedClients", "METRICS_CLEAN_CLIENT", "true", RemoveClosedClients),
  };
}

GlobalConfig NewSDKConfig() {
  GlobalConfig c;
  const auto fields = c.EnvFields();
  if (base::Error err = providers::ParseFromEnv(fields)) {
    base::StdLogf("failed to parse config from env: %v", err);
  }
  // Catches numbers that parse but are not listed: 15 becomes 30, 60 stays. It must follow the
  // parsing, which could overwrite the corrected value.
  if (!utils::Contains(validDefaultIntervals, c.DefaultInterval)) {
    base::StdLogf("set an invalid time interval: %d, reset to %d.", c.DefaultInterval, 30);
    c.DefaultInterval = 30;
  }
  return c;
}

}  // namespace metrics_core::config
