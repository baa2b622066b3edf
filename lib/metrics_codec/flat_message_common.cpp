/*
 * Collects metrics and their measurements and encodes them as a header followed by a body. A
 * message is reset, given its options and finished; then AppendMetric opens a metric, measurements
 * follow it, and Encode writes the result. Records go to flatMetrics_ if FinishOptions made one
 * and to body_ otherwise, and the counts and size come from the same choice. The message's own
 * checks run before either body is touched.
 */
#include "lib/metrics_codec/flat_message_common.h"

#include "lib/base/fmt.h"
#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"
#include "lib/metrics_codec/tags.h"

namespace metrics_codec {

FlatMessageCommon::FlatMessageCommon(bool v4) : v4_(v4), body_(v4) {
  flatHeader_.reserve(DefaultHeaderCapacity);
}

void FlatMessageCommon::FinishOptions() {
  // Waits for the end of the options because dc and host may be set by separate ones, in either
  // order.
  if (!dc_.empty() && !host_.empty()) flags_ |= kFlagDcHost;
  if (isSeriesMergeable_) flatMetrics_ = NewFlatMetrics(v4_);
}

base::Error FlatMessageCommon::AppendMetric(std::string_view name, MType type,
                                            std::span<const Field> fields, base::Time t) {
  if (!noCheck_) {
    if (!IsValidString(name)) return base::New(base::Sprintf("invalid metric name: %v", name));
    // Reaching the limit exactly is already refused. While there is no series, Size() is 0 and the
    // metric header is measured alone.
    if (static_cast<int64_t>(Size()) + static_cast<int64_t>(MetricHeaderSize(name, fields, v4_)) >=
        MessageSizeLimit) {
      return ErrTooLargeMessage;
    }
  }
  // Stands outside the noCheck_ block, so it holds even when the checks are switched off.
  if (fields.size() > MaxFieldCount) return ErrTooManyFieldNames;
  isMultiFieldMetric_ = IsMultiField(type);
  currentFieldCount_ = FieldCountOf(type, fields.size());
  if (flatMetrics_) return flatMetrics_->AppendMetric(name, type, fields, t);
  body_.AppendMetric(name, type, fields, t.Unix());
  isMetricHeaderAppended_ = true;
  return nullptr;
}

base::Error FlatMessageCommon::checkMeasurement(size_t values) const {
  if (values > MaxFieldCount) return ErrTooManyValues;
  if (!IsSeriesAppendable()) return ErrMissMetricHeader;
  return nullptr;
}

base::Error FlatMessageCommon::appendRecord(int32_t hash, std::span<const uint8_t> tags,
                                            std::span<const int32_t> fieldIndices,
                                            std::span<const double> values) {
  if (flatMetrics_) return flatMetrics_->AppendMeasurement(hash, tags, fieldIndices, values);
  body_.AppendRecord(hash, tags, fieldIndices, values);
  return nullptr;
}

base::Error FlatMessageCommon::AppendRawMeasurement(Tags& tags, bool tagsAreSorted,
                                                    std::span<const int32_t> fieldIndices,
                                                    std::span<const double> values) {
  if (base::Error err = checkMeasurement(values.size())) return err;
  if (base::Error err = checkRawValueCount(values.size())) return err;
  // Tests the size reached so far, without the record about to be added.
  if (!noCheck_ && Size() >= MessageSizeLimit) return ErrTooLargeMessage;
  // Comes before EncodeTags so that the encoded bytes show the tags as CompleteTags leaves them.
  auto hash = static_cast<int32_t>(CompleteTags(tags, tagsAreSorted, dc_, host_));
  ScopedPacket encoded;
  EncodeTags(encoded.bytes(), tags);
  return appendRecord(hash, encoded.bytes(), fieldIndices, values);
}

int FlatMessageCommon::Size() const {
  // A metric without measurements counts as nothing, in line with Encode, which then leaves dst as
  // it was.
  if (GetSeriesCount() == 0) return 0;
  int body = flatMetrics_ ? flatMetrics_->Size() : static_cast<int>(body_.bytes().size());
  return headerSize() + body;
}

base::Error FlatMessageCommon::Encode(Bytes& dst) {
  if (GetSeriesCount() == 0) return nullptr;
  if (flatMetrics_) {
    body_.Clear();  // the plain body is unused with the merging body
    flatMetrics_->Encode(body_.bytes());
    body_.SetCounts(flatMetrics_->GetMetricCount(), flatMetrics_->GetSeriesCount());
  } else {
    body_.CloseOpenBlock();
  }
  flatHeader_.clear();
  // The body must be finished first, as the header carries its length and counts. A failure here
  // returns before dst is changed.
  if (base::Error err = encodeHeader(flatHeader_, static_cast<int32_t>(body_.bytes().size()),
                                     body_.metricCount(), body_.measurementCount())) {
    return err;
  }
  dst.insert(dst.end(), flatHeader_.begin(), flatHeader_.end());
  dst.insert(dst.end(), body_.bytes().begin(), body_.bytes().end());
  return nullptr;
}

// Keeps the options, dc, host, flags and the choice of body, so the message can be filled again;
// Reset drops these as well.
void FlatMessageCommon::Clear() {
  flatHeader_.clear();
  body_.Clear();
  clearTimestamps();
  isMultiFieldMetric_ = false;
  isMetricHeaderAppended_ = false;
  if (flatMetrics_) flatMetrics_->Clear();
}

void FlatMessageCommon::Reset() {
  Clear();
  if (flatMetrics_) flatMetrics_->Reset();
  flatMetrics_.reset();
  resetHeader();
  dc_.clear();
  host_.clear();
  noCheck_ = false;
  // The same default as the member's initializer, so a pooled message starts like a new one.
  flags_ = 3;
  isSeriesMergeable_ = false;
  currentFieldCount_ = 0;
}

int FlatMessageCommon::GetMetricCount() const {
  return flatMetrics_ ? flatMetrics_->GetMetricCount() : body_.metricCount();
}

int FlatMessageCommon::GetSeriesCount() const {
  return flatMetrics_ ? flatMetrics_->GetSeriesCount() : body_.measurementCount();
}

bool FlatMessageCommon::IsSeriesAppendable() const {
  return flatMetrics_ ? flatMetrics_->IsSeriesAppendable() : isMetricHeaderAppended_;
}

base::Error FlatMessageCommon::SetDcHost(std::string_view dc, std::string_view host) {
  base::Error result = CheckDcHost(dc, host, dc_, host_);
  // Depends on the stored values, not on the result: the flag can be set even when an error is
  // returned.
  if (!dc_.empty() && !host_.empty()) flags_ |= kFlagDcHost;
  return result;
}

base::Error FlatMessageCommon::SetFlags(int32_t flags) {
  // Replaces all flags, including a kFlagDcHost set earlier; FinishOptions adds that one again if
  // dc and host are known.
  flags_ = flags;
  return nullptr;
}

void FlatMessageCommon::SetNeedAppendMetricNameFirst(bool need) {
  if (flatMetrics_) flatMetrics_->SetNeedAppendMetricNameFirst(need);
  // With need true, the plain body refuses measurements with ErrMissMetricHeader until the next
  // AppendMetric; with false, it takes them at once.
  isMetricHeaderAppended_ = !need;
}

}  // namespace metrics_codec
