// MetricsClientV2, the legacy metrics client: one per (server, prefix, check flag), kept for the
// life of the process. Emits become entities in the client's batches, which the periodic flush
// (or the client's own flush loop) and full batches send to the host's metrics agent. Every
// operation may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/thread.h"
#include "lib/base/time.h"
#include "lib/metrics/metric_cache.h"
#include "lib/metrics/registered.h"
#include "lib/metrics/registry.h"

namespace metrics {

class MetricsClientV2;
using clientOption = std::function<void(MetricsClientV2&)>;

class MetricsClientV2 final : public Flusher {
 public:
  MetricsClientV2(const MetricsClientV2&) = delete;
  MetricsClientV2& operator=(const MetricsClientV2&) = delete;

  void SetBlock(bool v) { c_.SetBlock(v); }
  // Starts the client's own flush loop at the first interval of 1 ms or more.
  void SetFlushInterval(base::Duration d);
  bool isFlushLoopRunning() const;

  base::Error DefineCounter(const std::string& name) { return defineMetrics(name, metricsTypeCounter); }
  base::Error DefineRateCounter(const std::string& name) { return defineMetrics(name, metricsTypeRateCounter); }
  base::Error DefineMeter(const std::string& name) { return defineMetrics(name, metricsTypeMeter); }
  base::Error DefineTimer(const std::string& name) { return defineMetrics(name, metricsTypeTimer); }
  base::Error DefineStore(const std::string& name) { return defineMetrics(name, metricsTypeStore); }

  base::Error EmitCounter(std::string_view name, const Value& v, const std::vector<T>& tags) {
    return emit(metricsTypeCounter, name, v, 0, tags);
  }
  base::Error EmitRateCounter(std::string_view name, const Value& v, const std::vector<T>& tags) {
    return emit(metricsTypeRateCounter, name, v, 0, tags);
  }
  base::Error EmitMeter(std::string_view name, const Value& v, const std::vector<T>& tags) {
    return emit(metricsTypeMeter, name, v, 0, tags);
  }
  base::Error EmitTimer(std::string_view name, const Value& v, const std::vector<T>& tags) {
    return emit(metricsTypeTimer, name, v, 0, tags);
  }
  base::Error EmitStore(std::string_view name, const Value& v, const std::vector<T>& tags) {
    return emit(metricsTypeStore, name, v, 0, tags);
  }
  // A timestamped store: t as whole Unix seconds, none for the zero time.
  base::Error EmitStoreWithTime(std::string_view name, const Value& v, const base::Time& t,
                                const std::vector<T>& tags);

  // A counter (or rate counter, timer) kept by the client and sent at each flush.
  std::pair<std::shared_ptr<Counter>, base::Error> RegisterCounter(const std::string& name,
                                                                   const std::vector<T>& tags);
  std::pair<std::shared_ptr<Counter>, base::Error> RegisterRateCounter(const std::string& name,
                                                                       const std::vector<T>& tags);
  std::pair<std::shared_ptr<Timer>, base::Error> RegisterTimer(const std::string& name,
                                                               const std::vector<T>& tags);

  // Sends the registered counters and timers, then what the batches hold.
  void Flush() override;

  const std::string& server() const { return server_; }
  const std::string& prefix() const { return prefix_; }
  bool useUDPForTest() const { return conf_.useUDP; }
  sender& senderForTest() { return *s_; }

 private:
  friend MetricsClientV2* NewMetricsClientV2(const std::string&, const std::string&, bool,
                                              const std::vector<clientOption>&);
  MetricsClientV2(std::string server, std::string prefix, bool nocheck, bool useUDP);

  base::Error defineMetrics(const std::string& name, metricsType mt);
  base::Error emit(metricsType mt, std::string_view name, const Value& v, int64_t ts,
                   const std::vector<T>& tags);
  std::pair<std::shared_ptr<counterImpl>, base::Error> registerCounter(
      metricsType mt, const std::string& name, const std::vector<T>& tags);
  void flushCountersAndTimers();
  void flushloop(base::Duration d);

  mutable std::shared_mutex mu_;
  const std::string server_;
  const std::string prefix_;
  const bool nocheck_;
  tagCache t_;
  senderConf conf_;
  std::unique_ptr<sender> s_;
  metricCache c_;
  std::vector<std::shared_ptr<counterImpl>> counters_;
  std::vector<std::shared_ptr<timerImpl>> timers_;
  bool flushLoopRunning_ = false;
  std::map<std::string, metricsType, std::less<>> metrictypes_;
};

// The client for (server, prefix, nocheck); the options apply only when it is first made.
MetricsClientV2* NewMetricsClientV2(const std::string& server, const std::string& prefix,
                                    bool nocheck, const std::vector<clientOption>& options = {});
// NewMetricsClientV2 on the current default agent address.
MetricsClientV2* NewDefaultMetricsClientV2(const std::string& prefix, bool nocheck,
                                           const std::vector<clientOption>& options = {});

// Checks a registration's name and tags.
base::Error verifyNameAndTags(std::string_view name, const std::vector<T>& tags);

}  // namespace metrics
