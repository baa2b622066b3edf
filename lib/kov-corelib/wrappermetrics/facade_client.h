// What the wrapped-client facades over the metrics SDK (ClientV4, ClientV3) share: the metrics
// they pre-created, found by name; emits that look the series up by tag pairs and emit one
// value; and the record of failed creations and of the priorities of created metrics. Every
// operation may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "lib/kov-corelib/wrappermetrics/wrap_client.h"
#include "lib/metrics_core/metric.h"

namespace kov_corelib::wrappermetrics {

class facadeClient : public WrapperApi, public MetricCreator {
 public:
  // Counters as counters, meters as meters, rate counters as rate counters, stores as stores;
  // timers take durations in whole microseconds. A name never created is an error.
  base::Error emitCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitMeter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitRateCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitStore(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitTimer(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  // What failed to be created, and the priority of what was: kept for inspection.
  void record(const std::string& metric, const std::string& reason) override;
  void statistics(const std::string& metric, MetricPriority p) override;

  std::map<std::string, std::string> recorded() const;
  std::map<std::string, MetricPriority> priorities() const;

 protected:
  // Keeps a created metric for the emits of its name.
  void keep(const std::string& name, metrics_core::MetricPtr m);

 private:
  using measure = metrics_core::Value (*)(const trace::MetricValue&);
  base::Error emit(const std::string& metric, const trace::MetricValue& v, const Tags& tags, measure m);

  mutable std::mutex mu_;
  std::map<std::string, metrics_core::MetricPtr> metrics_;
  std::map<std::string, std::string> recorded_;
  std::map<std::string, MetricPriority> priorities_;
};

}  // namespace kov_corelib::wrappermetrics
