// The key-value store SDK's global metric hook: a replaceable sink for
// counters, stores and timers (discarding everything after start-up) and the
// per-target metric-client map. The hook slot is swapped whole and read
// without a lock from any thread; the map is filled only at start.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/trace/metric_api.h"

namespace plindra::sdk {

// The sink that ignores every emit and never fails.
class emptyMetrics final : public trace::MetricAPI {
 public:
  base::Error EmitCounter(std::string_view, const trace::MetricValue&,
                          const std::vector<metrics_core::T>&) override {
    return {};
  }
  base::Error EmitStore(std::string_view, const trace::MetricValue&,
                        const std::vector<metrics_core::T>&) override {
    return {};
  }
  base::Error EmitTimer(std::string_view, const trace::MetricValue&,
                        const std::vector<metrics_core::T>&) override {
    return {};
  }
};

// The record the slot holds: it answers every emit through the hook it was
// made with. Never changed after it is made.
class metricClient final : public trace::MetricAPI {
 public:
  explicit metricClient(std::shared_ptr<trace::MetricAPI> api) : api_(std::move(api)) {}
  base::Error EmitCounter(std::string_view name, const trace::MetricValue& value,
                          const std::vector<metrics_core::T>& tags) override {
    return api_->EmitCounter(name, value, tags);
  }
  base::Error EmitStore(std::string_view name, const trace::MetricValue& value,
                        const std::vector<metrics_core::T>& tags) override {
    return api_->EmitStore(name, value, tags);
  }
  base::Error EmitTimer(std::string_view name, const trace::MetricValue& value,
                        const std::vector<metrics_core::T>& tags) override {
    return api_->EmitTimer(name, value, tags);
  }

 private:
  const std::shared_ptr<trace::MetricAPI> api_;
};

// One metric target of the store client.
struct kvMetricCli {
  std::string targetHost;
  std::string nameSpace;
};
using KvMetricCliMap = std::map<std::string, std::map<std::string, std::shared_ptr<kvMetricCli>>>;

// Installs hook as the global metric hook, wrapped in a new metricClient. A
// null hook installs emptyMetrics, so the slot never wraps nothing.
void SetGlobalMetric(std::shared_ptr<trace::MetricAPI> hook);

// The current wrapper; null only before start-up ran.
std::shared_ptr<metricClient> GlobalMetricsCli();

// The per-target metric-client map (empty; written only during start-up).
KvMetricCliMap& kvMetricCliMap();

// Start-up of the hook module: an empty map, then the discarding sink.
void InitMetricHook();

}  // namespace plindra::sdk
