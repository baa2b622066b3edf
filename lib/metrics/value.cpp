#include "lib/metrics/value.h"

#include <cmath>
#include <cstring>

#include "lib/metrics/errors.h"

namespace metrics {

namespace {

// The top bit of every byte, which is set exactly when the byte is above 127. Byte order therefore
// does not matter.
constexpr uint64_t mask64 = 0x8080808080808080ULL;
constexpr uint32_t mask32 = 0x80808080U;

struct toDouble {
  std::pair<double, bool> operator()(std::monostate) const { return {0, false}; }
  std::pair<double, bool> operator()(std::string_view) const { return {0, false}; }
  std::pair<double, bool> operator()(base::Duration d) const {
    return {static_cast<double>(d.Nanoseconds()), true};
  }
  // Takes the plain number kinds; the exact overloads above win for the others. Integers beyond
  // 2^53 may be rounded.
  template <class N>
  std::pair<double, bool> operator()(N n) const {
    return {static_cast<double>(n), true};
  }
};

// Tag names and values are scanned once for both rules.
bool isTagText(std::string_view s) {
  if (s.empty() || s.size() > maxTagLen) return false;
  for (unsigned char c : s) {
    if (c > 127 || c == '|' || c == '=') return false;
  }
  return true;
}

}  // namespace

std::pair<double, base::Error> toFloat64(const Value& v) {
  auto [f, ok] = std::visit(toDouble{}, v);
  if (!ok || std::isnan(f) || std::isinf(f)) return {0, errUnKnownValue()};
  return {f, nullptr};
}

Value fromMetricValue(const trace::MetricValue& v) {
  return std::visit([](auto x) -> Value { return x; }, v);
}

bool isValidString(std::string_view s) {
  if (s.empty() || s.size() > maxTagLen) return false;
  const char* p = s.data();
  size_t n = s.size();
  // A 15-byte name takes one 8-byte step, one 4-byte step and three single bytes. memcpy allows
  // the reads at any alignment.
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & mask64) return false;
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if (w & mask32) return false;
    p += 4;
    n -= 4;
  }
  for (; n > 0; --n, ++p) {
    if (static_cast<unsigned char>(*p) > 127) return false;
  }
  return true;
}

bool isValidTag(std::string_view name, std::string_view value) {
  return isTagText(name) && isTagText(value);
}

}  // namespace metrics
