// The pieces both message versions share: the plain body (metric blocks written in call order,
// their lengths and counts filled back when a block closes), the metric kinds, the completion of
// a series' tags with dc and host, and the dc/host check. Used by one message at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/metrics_codec/types.h"

namespace metrics_codec {

// Blocks of the plain body. The v4 form gives each header a time and each record its field
// indices; the v3 form leaves both out.
class PlainBody {
 public:
  explicit PlainBody(bool v4) : v4_(v4) { bytes_.reserve(DefaultBodyCapacity); }

  // Closes the open block and opens one with this metric header.
  void AppendMetric(std::string_view name, MType type, std::span<const Field> fields,
                    int64_t unixSeconds);
  void AppendRecord(int32_t hash, std::span<const uint8_t> tags,
                    std::span<const int32_t> fieldIndices, std::span<const double> values);
  // Writes the open block's length and count.
  void CloseOpenBlock();
  void Clear();

  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  int metricCount() const { return totalMetricCount_; }
  int measurementCount() const { return totalMeasurementCount_; }
  void SetCounts(int metrics, int measurements) {
    totalMetricCount_ = metrics;
    totalMeasurementCount_ = measurements;
  }

 private:
  const bool v4_;
  Bytes bytes_;
  size_t currPosOfMetricHeader_ = 0;
  int currMetricMeasurementCount_ = 0;
  int totalMetricCount_ = 0;
  int totalMeasurementCount_ = 0;
};

// The encoded size of a metric header: 25 fixed bytes in the v4 form, 17 in the v3 form.
size_t MetricHeaderSize(std::string_view name, std::span<const Field> fields, bool v4);
bool IsMultiField(MType t);
// The field count a measurement of this type is held to (0 for single-value types).
int FieldCountOf(MType t, size_t fields);

// Appends {"dc", dc} and {"host", host} when missing (and non-empty), sorts the tags unless they
// are sorted and complete, and returns the FNV-1a hash of the final list.
uint32_t CompleteTags(Tags& tags, bool sorted, const std::string& dc, const std::string& host);

// Stores each of dc and host that is a valid tag value; ErrInvalidString if either is not.
base::Error CheckDcHost(std::string_view dc, std::string_view host, std::string& dcOut,
                        std::string& hostOut);

inline constexpr int32_t kFlagDcHost = 4;

}  // namespace metrics_codec
