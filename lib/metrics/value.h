// Metric values and name checks of the legacy metrics client: the value kinds an emission
// accepts, their conversion to float64, and the byte rules for names and tags. Pure functions,
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/trace/metric_api.h"

namespace metrics {

// A value handed to an emission. The integer and float kinds and durations convert; the
// null and text kinds exist so that callers holding such a value get "Unkown metrics value".
using Value = std::variant<std::monostate, signed char, short, int, long, long long,
                           unsigned char, unsigned short, unsigned int, unsigned long,
                           unsigned long long, float, double, base::Duration, std::string_view>;

// The value as float64; errUnKnownValue for the null and text kinds, NaN and infinities.
std::pair<double, base::Error> toFloat64(const Value& v);

// The value of the tracing hook's metric interface as a Value.
Value fromMetricValue(const trace::MetricValue& v);

inline constexpr size_t maxTagLen = 255;

// 1 to 255 bytes, none above 127.
bool isValidString(std::string_view s);

// A tag that may enter a record's tag text: a valid name and value, neither holding "|" or
// "=" (which would forge further tags in the text).
bool isValidTag(std::string_view name, std::string_view value);

// True when addr is an absolute path.
inline bool isUDSPath(std::string_view addr) { return !addr.empty() && addr[0] == '/'; }

}  // namespace metrics
