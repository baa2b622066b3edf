// The SDK's metric types: one code per kind of value, shared with the wire codec's type byte.
// Plain constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace metrics_core {

enum mType : int64_t {
  UnknownType = 0,
  StoreType = 1,
  RateCounterType = 2,
  CounterType = 3,
  MeterType = 4,
  TimerType = 5,
  HistogramType = 6,
  MultiFieldsType = 7,
  DeltaCounterType = 8,
};

// "store", "rate_counter", "counter", "meter", "timer", "histogram", "multi_fields",
// "delta_counter"; "unknown" for any other code.
std::string_view String(mType t);

}  // namespace metrics_core
