// The metric hook through which libraries emit counters, stores and timers
// without depending on a metrics client. Implementations must accept calls
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/metrics_core/tag.h"

namespace trace {

// A metric value: an integer, a floating-point number or a duration.
using MetricValue = std::variant<int64_t, double, base::Duration>;

class MetricAPI {
 public:
  virtual ~MetricAPI() = default;
  virtual base::Error EmitCounter(std::string_view name, const MetricValue& value,
                                  const std::vector<metrics_core::T>& tags) = 0;
  virtual base::Error EmitStore(std::string_view name, const MetricValue& value,
                                const std::vector<metrics_core::T>& tags) = 0;
  virtual base::Error EmitTimer(std::string_view name, const MetricValue& value,
                                const std::vector<metrics_core::T>& tags) = 0;
};

// The hook that does nothing and never fails.
class emptyMetrics : public MetricAPI {
 public:
  base::Error EmitCounter(std::string_view, const MetricValue&,
                          const std::vector<metrics_core::T>&) override {
    return {};
  }
  base::Error EmitStore(std::string_view, const MetricValue&,
                        const std::vector<metrics_core::T>&) override {
    return {};
  }
  base::Error EmitTimer(std::string_view, const MetricValue&,
                        const std::vector<metrics_core::T>&) override {
    return {};
  }
};

// The record the process-wide slot holds: it answers the three operations
// through the hook it was made with.
class metricClient final : public MetricAPI {
 public:
  explicit metricClient(std::shared_ptr<MetricAPI> api) : api_(std::move(api)) {}
  base::Error EmitCounter(std::string_view name, const MetricValue& value,
                          const std::vector<metrics_core::T>& tags) override {
    return api_->EmitCounter(name, value, tags);
  }
  base::Error EmitStore(std::string_view name, const MetricValue& value,
                        const std::vector<metrics_core::T>& tags) override {
    return api_->EmitStore(name, value, tags);
  }
  base::Error EmitTimer(std::string_view name, const MetricValue& value,
                        const std::vector<metrics_core::T>& tags) override {
    return api_->EmitTimer(name, value, tags);
  }

 private:
  std::shared_ptr<MetricAPI> api_;
};

// Installs the process-wide metric hook (atomically). A null hook installs
// emptyMetrics.
void SetGlobalMetric(std::shared_ptr<MetricAPI> metric);
// The process-wide metric hook: emptyMetrics until another is installed.
std::shared_ptr<MetricAPI> GlobalMetric();

}  // namespace trace
