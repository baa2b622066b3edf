/*
 * Keeps one process-wide metric slot and one client map, both made on first use; installing a hook
 * stores a whole new wrapper, while readers load a shared pointer that keeps theirs alive.
 */
#include "lib/plindra/sdk/metric_hook.h"

namespace plindra::sdk {

namespace {

base::AtomicSharedPtr<metricClient>& metricsCli() {
  static base::AtomicSharedPtr<metricClient> slot;
  return slot;
}

}  // namespace

void SetGlobalMetric(std::shared_ptr<trace::MetricAPI> hook) {
  if (!hook) hook = std::make_shared<emptyMetrics>();
  metricsCli().store(std::make_shared<metricClient>(std::move(hook)));
}

std::shared_ptr<metricClient> GlobalMetricsCli() { return metricsCli().load(); }

KvMetricCliMap& kvMetricCliMap() {
  static KvMetricCliMap m;
  return m;
}

void InitMetricHook() {
  // The map has no lock here, so this must not run alongside code using it.
  kvMetricCliMap().clear();
  sdk::SetGlobalMetric(std::make_shared<emptyMetrics>());
}

}  // namespace plindra::sdk
