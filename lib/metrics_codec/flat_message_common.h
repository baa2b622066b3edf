// What the two versions of the flat metrics message share: the body forms (plain or
// series-merging), the append model and its checks, flags, dc and host, Size and Encode. Each
// version supplies its header. A message is used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/base/stdlog.h"
#include "lib/metrics_codec/free_list.h"

#include "lib/metrics_codec/flat_metrics.h"
#include "lib/metrics_codec/message.h"
#include "lib/metrics_codec/message_body.h"

namespace metrics_codec {

class FlatMessageCommon : public Message {
 public:
  base::Error AppendMetric(std::string_view name, MType type, std::span<const Field> fields,
                           base::Time t) override;
  base::Error AppendRawMeasurement(Tags& tags, bool tagsAreSorted,
                                   std::span<const int32_t> fieldIndices,
                                   std::span<const double> values) override;
  void Clear() override;
  base::Error Encode(Bytes& dst) override;
  int32_t GetFlags() const override { return flags_; }
  int GetMetricCount() const override;
  int GetSeriesCount() const override;
  bool IsSeriesAppendable() const override;
  void Reset() override;
  base::Error SetDcHost(std::string_view dc, std::string_view host) override;
  base::Error SetFlags(int32_t flags) override;
  void SetNeedAppendMetricNameFirst(bool need) override;
  int Size() const override;

  // What the options set.
  void SetNoCheck() { noCheck_ = true; }
  void SetSeriesMergeable() { isSeriesMergeable_ = true; }
  // After the options: flag 4 when dc and host are both known, and the merging body.
  void FinishOptions();

 protected:
  explicit FlatMessageCommon(bool v4);

  // The version's header: its encoded size, its reset, and its encoding into the empty header
  // buffer with the body's position, length and counts filled in.
  virtual int headerSize() const = 0;
  virtual void resetHeader() = 0;
  virtual base::Error encodeHeader(Bytes& header, int32_t bodyLen, int32_t metrics,
                                   int32_t series) = 0;
  // What Clear resets of the version's own state (its timestamps).
  virtual void clearTimestamps() = 0;
  // Version 3 holds a raw measurement of a multi-field metric to its field count.
  virtual base::Error checkRawValueCount(size_t values) const = 0;

  // The checks every measurement passes: value count, an open metric, the size limit.
  base::Error checkMeasurement(size_t values) const;
  // Appends one record to the merging or the plain body.
  base::Error appendRecord(int32_t hash, std::span<const uint8_t> tags,
                           std::span<const int32_t> fieldIndices, std::span<const double> values);

  const bool v4_;
  int32_t flags_ = 3;
  int currentFieldCount_ = 0;
  bool isMultiFieldMetric_ = false;
  std::string dc_;
  std::string host_;
  bool noCheck_ = false;

 private:
  Bytes flatHeader_;
  PlainBody body_;
  std::unique_ptr<FlatMetrics> flatMetrics_;
  bool isMetricHeaderAppended_ = false;
  bool isSeriesMergeable_ = false;
};

// The constructor and the options of a version's message type M (a FlatMessageCommon).
template <class M>
using OptionOf = std::function<base::Error(M&)>;

// A message from the pool, reset, with the options applied in order (a failing option is logged
// and the others still run), then finished.
template <class M>
std::unique_ptr<M> NewPooledMessage(FreeList<M>& pool, const std::vector<OptionOf<M>>& options) {
  std::unique_ptr<M> m = pool.Take();
  if (!m) m = std::make_unique<M>();
  m->Reset();
  for (const OptionOf<M>& opt : options) {
    if (base::Error err = opt(*m)) base::StdLogf("failed to execute option: %v\n", err);
  }
  m->FinishOptions();
  return m;
}

template <class M>
OptionOf<M> SkipCheckOption() {
  return [](M& m) -> base::Error {
    m.SetNoCheck();
    return nullptr;
  };
}

template <class M>
OptionOf<M> PropertiesOption(std::vector<std::string> properties) {
  return [properties = std::move(properties)](M& m) { return m.SetProperties(properties); };
}

template <class M>
OptionOf<M> MergeSeriesOption() {
  return [](M& m) -> base::Error {
    m.SetSeriesMergeable();
    return nullptr;
  };
}

}  // namespace metrics_codec
