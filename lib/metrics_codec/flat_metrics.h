// The series-merging body of a flat metrics message: gathers the measurement records of one
// metric at one time into one metric block, whatever order they come in, and keeps its blocks
// and buffers from one send cycle to the next. Used by one thread at a time (no lock).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/metrics_codec/types.h"

namespace metrics_codec {

class FlatMetrics {
 public:
  virtual ~FlatMetrics() = default;
  virtual base::Error AppendMeasurement(int32_t hash, std::span<const uint8_t> tags,
                                        std::span<const int32_t> fieldIndices,
                                        std::span<const double> values) = 0;
  virtual base::Error AppendMetric(std::string_view name, MType type,
                                   std::span<const Field> fields, base::Time t) = 0;
  virtual void Clear() = 0;
  // Appends every block that holds a record to buf (in no defined order).
  virtual void Encode(Bytes& buf) = 0;
  virtual int GetMetricCount() const = 0;
  virtual int GetSeriesCount() const = 0;
  virtual bool IsSeriesAppendable() const = 0;
  virtual void Reset() = 0;
  virtual void SetNeedAppendMetricNameFirst(bool need) = 0;
  virtual int Size() const = 0;
};

// A block's cycles without a header write after which Clear drops it.
inline constexpr int maxIdleWindow = 5;
// A block buffer at least this large is not kept across Clear.
inline constexpr size_t RecycleBufferCapLimit = 2097152;

// useCodecV4: blocks carry their time and records their field indices (the v4 form).
std::unique_ptr<FlatMetrics> NewFlatMetrics(bool useCodecV4);

}  // namespace metrics_codec
