/*
 * Writes metric blocks one after another into a single buffer and holds the tag and type rules
 * that go with them. AppendMetric closes the block before it and leaves zeros for the new one's
 * length and count, AppendRecord adds to the open block, and CloseOpenBlock fills the zeros in.
 * The last block therefore needs a CloseOpenBlock of its own before the bytes are used.
 */
#include "lib/metrics_codec/message_body.h"

#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"
#include "lib/metrics_codec/tags.h"

namespace metrics_codec {

void PlainBody::CloseOpenBlock() {
  // With no block open the position equals the buffer size and nothing is written, so a repeated
  // call changes nothing. A 120-byte block at 0 with two records gets 120 at byte 0 and 2 at byte
  // 4, and the next block starts at 120.
  if (currPosOfMetricHeader_ < bytes_.size()) {
    FillBackInt32(bytes_, currPosOfMetricHeader_,
                  static_cast<int32_t>(bytes_.size() - currPosOfMetricHeader_));
    FillBackInt32(bytes_, currPosOfMetricHeader_ + 4, currMetricMeasurementCount_);
  }
  currPosOfMetricHeader_ = bytes_.size();
  currMetricMeasurementCount_ = 0;
}

void PlainBody::AppendMetric(std::string_view name, MType type, std::span<const Field> fields,
                             int64_t unixSeconds) {
  CloseOpenBlock();
  EncodeInt32(bytes_, 0);
  EncodeInt32(bytes_, 0);
  EncodeInt8(bytes_, static_cast<int8_t>(type));
  const std::string_view one[] = {name};
  EncodeInt32(bytes_, static_cast<int32_t>(Fnv32a(one)));
  if (v4_) EncodeInt64(bytes_, unixSeconds);
  EncodeStr(bytes_, name);
  EncodeInt32(bytes_, static_cast<int32_t>(fields.size()));
  for (const Field& f : fields) {
    EncodeStr(bytes_, f.Name);
    EncodeInt8(bytes_, f.VType);
  }
  // Counted with the header, so a metric without records counts too.
  ++totalMetricCount_;
}

void PlainBody::AppendRecord(int32_t hash, std::span<const uint8_t> tags,
                             std::span<const int32_t> fieldIndices, std::span<const double> values) {
  EncodeInt32(bytes_, hash);
  bytes_.insert(bytes_.end(), tags.begin(), tags.end());
  if (v4_) EncodeInt32Array(bytes_, fieldIndices);
  EncodeFloatArrayV3(bytes_, values);
  ++totalMeasurementCount_;
  ++currMetricMeasurementCount_;
}

void PlainBody::Clear() {
  bytes_.clear();
  currPosOfMetricHeader_ = 0;
  currMetricMeasurementCount_ = 0;
  totalMetricCount_ = totalMeasurementCount_ = 0;
}

size_t MetricHeaderSize(std::string_view name, std::span<const Field> fields, bool v4) {
  // Has to match the layout AppendMetric writes. 25 is 4 + 4 + 1 + 4 + 8 + 4 for length, count,
  // type, hash, time and field count; v3 lacks the 8. The leading 4 is the name's length prefix.
  // Name "m" with one field "f" gives 5 + 25 + 6 = 36 in v4.
  size_t n = 4 + name.size() + (v4 ? 25 : 17);
  for (const Field& f : fields) n += f.Name.size() + 5;
  return n;
}

bool IsMultiField(MType t) {
  return t == MType::TimerType || t == MType::HistogramType || t == MType::MultiFieldsType ||
         t == MType::DeltaCounterType;
}

int FieldCountOf(MType t, size_t fields) {
  switch (t) {
    // Timers and delta counters have fixed counts, 10 and 3, whatever number of fields was passed.
    case MType::TimerType: return TIMER_FIELD_COUNT;
    case MType::HistogramType:
    case MType::MultiFieldsType: return static_cast<int>(fields);
    case MType::DeltaCounterType: return DELTA_COUNTER_FIELD_COUNT;
    default: return 0;
  }
}

uint32_t CompleteTags(Tags& tags, bool sorted, const std::string& dc, const std::string& host) {
  bool hasDc = false, hasHost = false;
  for (const Tag& t : tags) {
    if (t.Key == "dc") hasDc = true;
    if (t.Key == "host") hasHost = true;
    if (hasDc && hasHost) break;
  }
  // A dc tag already in the list wins over the argument, and the same goes for host below.
  if (!hasDc) {
    if (!dc.empty()) tags.push_back({"dc", dc});
    sorted = false;
  }
  if (!hasHost) {
    if (!host.empty()) tags.push_back({"host", host});
    sorted = false;
  }
  if (!sorted) SortTags(tags);
  // Hashed last because FNV-1a depends on order: "a" and "z" first become "a", "dc", "host", "z".
  return Fnv32aTags(tags);
}

// Each value is judged alone, so a bad host returns the error while a valid dc is still stored.
base::Error CheckDcHost(std::string_view dc, std::string_view host, std::string& dcOut,
                        std::string& hostOut) {
  base::Error result;
  if (IsValidTagValue(dc)) dcOut = dc;
  else result = ErrInvalidString;
  if (IsValidTagValue(host)) hostOut = host;
  else result = ErrInvalidString;
  return result;
}

}  // namespace metrics_codec
