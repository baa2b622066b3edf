// Small helpers the metrics SDK shares: name and tag-value rules, 32-bit FNV-1a, an atomic add on
// doubles, membership and duplicate checks, and the log text of a tenant configuration. All are
// pure functions except AtomicAddFloat64, which is safe against concurrent callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/apm_vendor_interface/interface.h"
#include "lib/base/error.h"
#include "lib/metrics_codec/types.h"

namespace metrics_core::utils {

inline constexpr uint32_t offset32 = 2166136261u;
inline constexpr uint32_t prime32 = 16777619u;

// The codec's metric-name rule (1 to 255 bytes of letters, digits and _ - . % : /).
bool IsValidString(std::string_view s);
// The codec's tag-value rule.
bool IsValidTagValue(std::string_view s);

inline uint32_t HashNew() { return offset32; }
inline uint32_t HashAdd(uint32_t h, std::string_view s) {
  for (unsigned char b : s) {
    h ^= b;
    h *= prime32;
  }
  return h;
}
// FNV-1a over each tag's key then value, without separators; 0 for no tags.
uint32_t Fnv32aWithIndices(std::span<const metrics_codec::Tag> tags);

// Adds n to the double whose bits *dst holds, by compare-and-swap (yielding after 1024 misses).
void AtomicAddFloat64(std::atomic<uint64_t>& dst, double n);

bool Contains(std::span<const int64_t> list, int64_t v);
bool ContainsTagKey(std::span<const metrics_codec::Tag> tags, std::string_view key);
// false with "found duplicate string: %s" at the first repeated text.
std::pair<bool, base::Error> UniqueStrings(std::span<const std::string> list);

// The configuration as JSON (keys Tenant, IsTenantActive, MinIntervalInSecond, Extras; absent
// values null), or "nil" for none.
std::string Str(const apm_vendor_interface::MetricsConfig* conf);

}  // namespace metrics_core::utils
