// WrapMetricsClient, the object-store core library's metric client: the trace metric hook
// over a facade (WrapperApi), with a 50-shard cache of pre-created metric definitions. The
// facade this system builds sends through the legacy metrics client. Every operation may be
// called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/error.h"
#include "lib/kov-corelib/retrier/metric_sink.h"
#include "lib/kov-corelib/wrappermetrics/metric_item.h"
#include "lib/trace/metric_api.h"

namespace metrics {
class MetricsClientV2;
}

namespace kov_corelib::wrappermetrics {

using Tags = std::vector<metrics_core::T>;

// The facade a wrapped client emits through.
class WrapperApi {
 public:
  virtual ~WrapperApi() = default;
  virtual void close() = 0;
  virtual base::Error emitCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) = 0;
  virtual base::Error emitMeter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) = 0;
  virtual base::Error emitRateCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) = 0;
  virtual base::Error emitStore(const std::string& metric, const trace::MetricValue& v, const Tags& tags) = 0;
  virtual base::Error emitTimer(const std::string& metric, const trace::MetricValue& v, const Tags& tags) = 0;
  virtual void flush() = 0;
  virtual void record(const std::string& metric, const std::string& reason) = 0;
  virtual void statistics(const std::string& metric, MetricPriority p) = 0;
};

// What a facade of the metrics SDK offers for pre-creation: a metric of the name with the tag
// names, the multi-field timer switch and the timer field filter; an error refuses it.
class MetricCreator {
 public:
  virtual ~MetricCreator() = default;
  virtual base::Error newMetric(const std::string& name, const std::vector<std::string>& tagNames,
                                bool multiFieldTimer, const std::vector<std::string>& timerFields) = 0;
};

// What a wrapped metric keeps about itself.
struct metricCache {
  std::string name;
  std::map<std::string, int64_t> tagPosMap;
  std::shared_ptr<const MetricItem> info;
};

// One shard of the wrapped-metric cache.
class cacheElement {
 public:
  std::shared_ptr<const metricCache> get(const std::string& name) const;
  std::pair<std::shared_ptr<const metricCache>, base::Error> create(
      WrapperApi* wrapper, const std::string& name, std::shared_ptr<const MetricItem> info);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const metricCache>> cache_;
};

inline constexpr size_t metricHash = 50;

class WrapMetricsClient final : public trace::MetricAPI, public retrier::PreRegistrableMetrics {
 public:
  WrapMetricsClient(std::shared_ptr<WrapperApi> client, std::string prefix, Tags globalTags = {});

  base::Error EmitCounter(std::string_view name, const trace::MetricValue& v, const Tags& tags) override;
  base::Error EmitStore(std::string_view name, const trace::MetricValue& v, const Tags& tags) override;
  base::Error EmitTimer(std::string_view name, const trace::MetricValue& v, const Tags& tags) override;
  base::Error EmitMeter(std::string_view name, const trace::MetricValue& v, const Tags& tags);
  base::Error EmitRateCounter(std::string_view name, const trace::MetricValue& v, const Tags& tags);
  void Flush() { Client->flush(); }
  void Close() { Client->close(); }
  const std::string& GetPrefix() const { return Prefix; }

  // Pre-creates the metric of one definition (nothing with the legacy facade or version v2).
  base::Error PreCreateMetricDirectly(const std::string& name, MetricItem info);
  // The retrier's hook: pre-creates every definition of the library's table.
  void PreRegisterMetrics() override;

  cacheElement& shardFor(const std::string& name) { return cacheList[name.size() % metricHash]; }

  std::vector<cacheElement> cacheList;
  std::shared_ptr<WrapperApi> Client;
  std::string Prefix;
  Tags GlobalTags;

 private:
  base::Error preCreateMetric(const std::string& name, MetricItem info);
  Tags withGlobal(const Tags& tags) const;
};

// The facade over the legacy metrics client of a prefix: emits go to it as they are, and it
// needs no pre-created metrics.
class legacyClient final : public WrapperApi {
 public:
  explicit legacyClient(metrics::MetricsClientV2* c) : c_(c) {}
  void close() override {}
  base::Error emitCounter(const std::string& m, const trace::MetricValue& v, const Tags& t) override;
  base::Error emitMeter(const std::string& m, const trace::MetricValue& v, const Tags& t) override;
  base::Error emitRateCounter(const std::string& m, const trace::MetricValue& v, const Tags& t) override;
  base::Error emitStore(const std::string& m, const trace::MetricValue& v, const Tags& t) override;
  base::Error emitTimer(const std::string& m, const trace::MetricValue& v, const Tags& t) override;
  void flush() override;
  void record(const std::string&, const std::string&) override {}
  void statistics(const std::string&, MetricPriority) override {}

 private:
  metrics::MetricsClientV2* c_;
};

// The process's wrapped client over the legacy client with the library's prefix (made on
// first use, kept for the process): what the agent hands to its retriers.
std::shared_ptr<WrapMetricsClient> DefaultClient();

}  // namespace kov_corelib::wrappermetrics
