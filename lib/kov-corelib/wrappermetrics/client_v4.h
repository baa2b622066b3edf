// ClientV4: the object-store core library's wrapped-client facade over a metrics SDK client.
// Pre-creation makes one SDK metric per definition (compact timer and timer field filter as
// the definition asks); emits look the series up by tag pairs and emit one value. Every
// operation may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/kov-corelib/wrappermetrics/wrap_client.h"
#include "lib/metrics_core/client.h"

namespace kov_corelib::wrappermetrics {

class ClientV4 final : public WrapperApi, public MetricCreator {
 public:
  ClientV4(metrics_core::ClientPtr client, std::string prefix)
      : Client(std::move(client)), prefix_(std::move(prefix)) {}

  void close() override { Client->Close(); }
  // Counters as counters, meters as meters, rate counters as rate counters, stores as stores;
  // timers take durations in whole microseconds.
  base::Error emitCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitMeter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitRateCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitStore(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  base::Error emitTimer(const std::string& metric, const trace::MetricValue& v, const Tags& tags) override;
  void flush() override { Client->Flush(); }
  // What failed to be created, and the priority of what was: kept for inspection.
  void record(const std::string& metric, const std::string& reason) override;
  void statistics(const std::string& metric, MetricPriority p) override;

  base::Error newMetric(const std::string& name, const std::vector<std::string>& tagNames,
                        bool multiFieldTimer, const std::vector<std::string>& timerFields) override;

  std::map<std::string, std::string> recorded() const;
  std::map<std::string, MetricPriority> priorities() const;

  metrics_core::ClientPtr Client;

 private:
  using measure = metrics_core::Value (*)(const trace::MetricValue&);
  base::Error emit(const std::string& metric, const trace::MetricValue& v, const Tags& tags, measure m);

  std::string prefix_;
  mutable std::mutex mu_;
  std::map<std::string, metrics_core::MetricPtr> metrics_;
  std::map<std::string, std::string> recorded_;
  std::map<std::string, MetricPriority> priorities_;
};

}  // namespace kov_corelib::wrappermetrics
