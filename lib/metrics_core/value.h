// One emitted measurement and the chain that names it: WithSuffix (or WithField) names the
// suffix or field, a Measurer method states the kind and the number. Values are small and
// passed by value, so an emit allocates nothing for them; the suffix is a view of the caller's
// text and must stay valid until the emit call returns.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lib/metrics_core/fields.h"
#include "lib/metrics_core/types.h"

namespace metrics_core {

struct Value {
  std::string_view suffix;
  int64_t mType = -1;  // -1 until a Measurer method has set it
  int64_t value = 0;
  double valuef = 0;
  const std::vector<double>* buckets = nullptr;   // histogram bounds, filled by the emit path
  const timerOption* timerOpts = nullptr;  // the metric's timer options, filled by the emit path
  int64_t interval = 0;                           // rate and delta counters
  bool reportInitialValue = false;                // counters and delta counters
  bool integerStore = false;  // Store(int64): valuef is the -Inf marker, not a measured number

  // The merged number of the distribution reservoirs: integer part plus float part.
  double number() const { return static_cast<double>(value) + valuef; }
};

class Measurer {
 public:
  explicit Measurer(std::string_view suffix) { v_.suffix = suffix; }

  Value Add(int64_t n) const { return measure(DeltaCounterType, n, 0); }
  Value Addf(double n) const { return measure(DeltaCounterType, 0, n); }
  Value Incr(int64_t n) const { return measure(RateCounterType, n, 0); }
  Value IncrCounter(int64_t n) const { return measure(CounterType, n, 0); }
  Value IncrCounterf(double n) const { return measure(CounterType, 0, n); }
  Value IncrMeter(int64_t n) const { return measure(MeterType, n, 0); }
  Value IncrMeterf(double n) const { return measure(MeterType, 0, n); }
  Value Incrf(double n) const { return measure(RateCounterType, 0, n); }
  Value Observe(int64_t n) const { return measure(TimerType, n, 0); }
  Value Observef(double n) const { return measure(TimerType, 0, n); }
  Value Stat(int64_t n) const { return measure(HistogramType, n, 0); }
  Value Statf(double n) const { return measure(HistogramType, 0, n); }
  // The float form is -Inf so that the store reservoir takes the integer form.
  Value Store(int64_t n) const {
    Value v = measure(StoreType, n, -std::numeric_limits<double>::infinity());
    v.integerStore = true;
    return v;
  }
  Value Storef(double n) const { return measure(StoreType, 0, n); }

 private:
  Value measure(mType t, int64_t n, double f) const {
    Value v = v_;
    v.mType = t;
    v.value = n;
    v.valuef = f;
    return v;
  }
  Value v_;
};

inline Measurer WithSuffix(std::string_view suffix) { return Measurer(suffix); }
// The same as WithSuffix: values of a multi-field metric carry the field name as their suffix.
inline Measurer WithField(std::string_view field) { return Measurer(field); }
inline Measurer WithSuffix(const char* suffix) { return Measurer(suffix); }
inline Measurer WithField(const char* field) { return Measurer(field); }
// A temporary text would be gone before the emit: name the suffix with a text that stays.
Measurer WithSuffix(std::string&&) = delete;
Measurer WithField(std::string&&) = delete;

}  // namespace metrics_core
