// The service logger's own metrics: the throughput counter of warnings and errors, the
// queue-full counter of dropped records and the liveness store, with their fixed tag lists.
// All operations may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/metrics_core/tag.h"
#include "lib/platform/logs/level.h"

namespace platform::logs {

using metrics_core::T;

// The emit operations of the legacy metrics client that the logger reports through.
class MetricsClient {
 public:
  virtual ~MetricsClient() = default;
  virtual base::Error EmitCounter(const std::string& name, int64_t value,
                                  const std::vector<T>& tags) = 0;
  virtual base::Error EmitStore(const std::string& name, int64_t value,
                                const std::vector<T>& tags) = 0;
};

// The legacy metrics client (MetricsClientV2) of the default metrics server for a prefix, with
// definition checks off; the same one for the same prefix.
std::shared_ptr<MetricsClient> defaultMetricsClient(const std::string& prefix);

inline constexpr Level metricsLim = LevelWarn;

// The logger's two clients and its fixed tag lists.
class LogMetrics {
 public:
  // Tag lists from the cluster and environment names; clients by prefix "larvo.service.log"
  // (throughput, liveness) and "larvo.infra.quillsink.wexsdk" (queue full).
  LogMetrics(const std::string& cluster, const std::string& env,
             std::shared_ptr<MetricsClient> metricsClient,
             std::shared_ptr<MetricsClient> metricsClientV2);

  // The throughput counter of a record at level 4 to 6 of a named service; the client's error.
  base::Error doMetrics(const base::Context& ctx, Level level, const std::string& brast) const;
  // One queue-full counter for a dropped record; the result is ignored.
  void queueFull(const std::string& brast) const;
  // One liveness store.
  void liveness() const;

  const std::vector<T>& metricsTagWarn() const { return warn_; }
  const std::vector<T>& clientReport() const { return clientReport_; }

 private:
  std::vector<T> warn_, error_, fatal_, metricsTag_, clientReport_;
  std::shared_ptr<MetricsClient> metricsClient_, metricsClientV2_;
};

// The context's metric tags (its "K_Metrics_Tag" chain, oldest first): pairs while both are
// texts, stopping at the first other pair or a lone last element.
std::vector<T> getMetricTags(const base::Context& ctx);

}  // namespace platform::logs
