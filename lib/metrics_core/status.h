// A metric's status counters for the self-monitor (value nodes held and bytes held by its
// series, kept by the collectors while self-monitoring is on) and emitAndLog, the one way a
// self-monitor value is emitted. Counters change by atomic addition from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "lib/metrics_core/emitter.h"
#include "lib/metrics_core/reservoir.h"

namespace metrics_core {

class metricStatus {
 public:
  void addCacheSeries(int64_t n) { cacheSeries_.merge(amount(seriesSuffix, n)); }
  void addCacheMem(int64_t n) { cacheMem_.merge(amount(memSuffix, n)); }
  double cacheSeries() const { return cacheSeries_.total(); }
  double cacheMem() const { return cacheMem_.total(); }

 private:
  static constexpr std::string_view seriesSuffix = "inf.apm.ingress.cache.series";
  static constexpr std::string_view memSuffix = "inf.apm.ingress.cache.mem";
  static Value amount(std::string_view suffix, int64_t n) { return WithSuffix(suffix).IncrCounter(n); }
  addition cacheSeries_{std::string(seriesSuffix), CounterType, false};
  addition cacheMem_{std::string(memSuffix), CounterType, false};
};

// Emits the values; a missing emitter logs "nil emitter", a failure
// "failed to emit monitor metric: %v". Never fails the caller.
void emitAndLog(const EmitterPtr& e, std::span<const Value> values);

}  // namespace metrics_core
