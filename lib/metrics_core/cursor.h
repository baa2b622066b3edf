// A series cursor: one series of one metric (its tag values and its value queue). Emits check
// each value against the client and the metric, complete it and merge it into the queue; the
// collectors' garbage collection drops idle value nodes through GC; the packing pass turns the
// series into codec measurements with flatPack. Any number of threads may emit at once; GC and
// flatPack each run on one thread at a time, concurrently with the emitters.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/base/time.h"
#include "lib/metrics_codec/message.h"
#include "lib/metrics_core/emitter.h"
#include "lib/metrics_core/queue.h"

namespace metrics_core {

class metric;
class client;

class cursor final : public Emitter {
 public:
  // A new series of m with its own copy of the tag values and a fresh queue.
  cursor(metric* m, std::span<const std::string> index);
  // A copy that shares the queue and the tag values with `other` (a collector rebuild).
  cursor(const cursor& other) = default;

  base::Error Emit(std::span<const Value> values) override;
  base::Error Emit1(const Value& v, std::span<const Value> more) override;
  base::Error Emit2(const Value& a, const Value& b, std::span<const Value> more) override;

  // Removes the value nodes last packed before the client's expiry.
  void GC();
  // True once GC removed a node and no node is left.
  bool IsExpired();
  // Appends the series to the messages: one with codec version 4, two (current and previous
  // interval) with version 3.
  void flatPack(base::Time sendTime, std::span<metrics_codec::Message* const> messages);

  const std::vector<std::string>& index() const { return *index_; }
  void setPrefix(const std::string& p) { prefix_ = p; }
  int32_t gcCount() const { return gcCount_->load(); }
  queue& values() { return *values_; }

 private:
  base::Error walkValues(Value v, const std::shared_ptr<client>& c);
  base::Error emitList(std::span<const Value> values, const std::shared_ptr<client>& c);
  void reportEmitMetricStatus(const std::shared_ptr<client>& c, const base::Error& err);
  void packSingle(client& c, base::Time sendTime, base::Time prevTime, metrics_codec::Message* cur,
                  metrics_codec::Message* prev, std::span<const uint8_t> tags);
  void packMulti(client& c, base::Time sendTime, base::Time prevTime, metrics_codec::Message* cur,
                 metrics_codec::Message* prev, std::span<const uint8_t> tags);
  void encodeTags(client& c, metrics_codec::Bytes& out);

  std::shared_ptr<queue> values_;
  std::shared_ptr<const std::vector<std::string>> index_;
  std::string prefix_;
  metric* metric_;
  std::vector<uint8_t> tagBytes_;
  int32_t hashcode_ = 0;
  std::shared_ptr<std::atomic<int32_t>> gcCount_;
};

// The field list of one measurement.
struct mFields {
  std::vector<metrics_codec::Field> fieldNames;
  std::vector<int32_t> indices;
  std::vector<double> values;
};

// Appends a metric header when needed and one measurement; failures are logged.
void appendMetricAndSeries(metric& m, client& c, bool v4, bool needHeader, base::Time t,
                           metrics_codec::Message* msg, const std::string& name, mType type,
                           int32_t hash, std::span<const uint8_t> tags, mFields& f);

}  // namespace metrics_core
