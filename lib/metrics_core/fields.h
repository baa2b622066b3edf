// Declared fields of a multi-field metric, the timer options a metric carries, and the
// expansion of declared fields into the wire codec's fields (timers, histograms and delta
// counters become several codec fields with fixed suffixes). A field set is filled while its
// metric is created and read without locks afterwards.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/metrics_codec/types.h"
#include "lib/metrics_core/types.h"

namespace metrics_core {

using timerFilter = std::function<bool(std::string_view)>;

struct timerOption {
  bool compatTimer = true;
  bool useCKMS = false;
  std::map<double, double> objectives;
  base::Duration maxAge{0};
  uint32_t ageBuckets = 0;
  uint32_t bufCap = 0;
  int64_t cacheCapacity = 2048;
  timerFilter timerFieldFilter;  // empty: every statistic
};

inline constexpr int64_t defaultSummaryCacheCapacity = 2048;
inline constexpr size_t bucketMaxCount = 100;

// Defaults of a CKMS summary.
inline constexpr base::Duration DefMaxAge = 600 * base::Second;
inline constexpr uint32_t DefAgeBuckets = 5;
inline constexpr uint32_t DefBufCap = 500;
const std::map<double, double>& defaultObjectives();  // 0.5 .. 0.999, each with error 0.01

const timerOption& defaultTimerOps();

inline constexpr std::array<std::string_view, 10> timerSuffixes = {
    "min", "max", "avg", "sum", "counter", "pct50", "pct90", "pct95", "pct99", "pct999"};
inline constexpr std::array<std::string_view, 2> histoSuffixes = {"sum", "count"};
inline constexpr std::array<std::string_view, 3> deltaSuffixes = {"delta", "rate", "counter"};

const std::vector<metrics_codec::Field>& defaultTimerFields();
const std::vector<metrics_codec::Field>& defaultDeltaFields();

struct metaFields {
  std::vector<double> buckets;
  std::vector<metrics_codec::Field> codecFields;
};

struct Field {
  std::string Name;
  mType Type = UnknownType;
  std::optional<std::vector<double>> Buckets;  // histogram bounds as declared; absent = none
  metaFields meta;

  const std::vector<double>& getBucket() const { return meta.buckets; }
};

Field NewRateCounterField(std::string name);
Field NewStoreField(std::string name);

// The validated bounds: present, 1 to 100, strictly increasing; a trailing +Inf is dropped.
std::pair<std::vector<double>, base::Error> checkBuckets(const std::optional<std::vector<double>>& b);

class fields {
 public:
  std::vector<Field> fields_;
  // name -> {position in fields_, position of the first number in the packed vector}
  std::unordered_map<std::string, std::array<int, 2>> index;
  std::vector<metrics_codec::Field> allCodecFields;

  base::Error expandFields(bool withSuffixAsFieldName, int64_t maxFieldCount,
                           const timerFilter& filter);
  bool contains(std::string_view name, mType t) const { return indexOf(name, t) >= 0; }
  int indexOf(std::string_view name, mType t) const;
  int indexOfActualField(std::string_view name, mType t) const;
  std::vector<metrics_codec::Field> getHistogramFields(std::string_view name) const;
  std::vector<metrics_codec::Field> getTimerFields(std::string_view name, bool withSuffix) const;
  std::vector<metrics_codec::Field> getDeltaFields(std::string_view name, bool withSuffix) const;
  const std::vector<metrics_codec::Field>& getAllCodecFields() const { return allCodecFields; }
  // "[(a,counter), (b,timer)]"
  std::string String() const;

 private:
  const std::array<int, 2>* find(std::string_view name, mType t) const;
};

}  // namespace metrics_core
