#include "lib/trace/metric_api.h"

#include <atomic>

namespace trace {
namespace {

std::shared_ptr<MetricAPI> wrap(std::shared_ptr<MetricAPI> metric) {
  if (!metric) metric = std::make_shared<emptyMetrics>();
  return std::make_shared<metricClient>(std::move(metric));
}

// metricsCli: filled with emptyMetrics on first use.
std::atomic<std::shared_ptr<MetricAPI>>& metricsCli() {
  static std::atomic<std::shared_ptr<MetricAPI>> slot(wrap(nullptr));
  return slot;
}

}  // namespace

void SetGlobalMetric(std::shared_ptr<MetricAPI> metric) { metricsCli().store(wrap(std::move(metric))); }

std::shared_ptr<MetricAPI> GlobalMetric() { return metricsCli().load(); }

}  // namespace trace
