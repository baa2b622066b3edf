#include "lib/trace/metric_api.h"

#include <mutex>

namespace trace {
namespace {

std::shared_ptr<MetricAPI> wrap(std::shared_ptr<MetricAPI> metric) {
  if (!metric) metric = std::make_shared<emptyMetrics>();
  return std::make_shared<metricClient>(std::move(metric));
}

// metricsCli: filled with emptyMetrics on first use. The handle is swapped
// whole under a short lock.
struct slot {
  std::mutex mu;
  std::shared_ptr<MetricAPI> client = wrap(nullptr);
};

slot& metricsCli() {
  static slot s;
  return s;
}

}  // namespace

void SetGlobalMetric(std::shared_ptr<MetricAPI> metric) {
  std::shared_ptr<MetricAPI> client = wrap(std::move(metric));
  slot& s = metricsCli();
  std::lock_guard<std::mutex> lock(s.mu);
  s.client.swap(client);
}

std::shared_ptr<MetricAPI> GlobalMetric() {
  slot& s = metricsCli();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.client;
}

}  // namespace trace
