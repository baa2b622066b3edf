// The series side of the SDK as metrics see it: an Emitter takes the values of one series, and
// a Collector keeps a metric's series and finds or makes the one of a tag-value combination.
// A client without a collector factory takes the default one (sharded k-d trees when none was
// installed). Implementations must accept any number of emitting threads.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/metrics_codec/message.h"
#include "lib/metrics_core/value.h"

namespace metrics_core {

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual base::Error Emit(std::span<const Value> values) = 0;
  virtual base::Error Emit1(const Value& v, std::span<const Value> more) = 0;
  virtual base::Error Emit2(const Value& a, const Value& b, std::span<const Value> more) = 0;
};
using EmitterPtr = std::shared_ptr<Emitter>;

// A cursor that does nothing.
class noopCursor final : public Emitter {
 public:
  base::Error Emit(std::span<const Value>) override { return nullptr; }
  base::Error Emit1(const Value&, std::span<const Value>) override { return nullptr; }
  base::Error Emit2(const Value&, const Value&, std::span<const Value>) override { return nullptr; }
};

// A failed lookup: every emit reports the failure.
class errorCursor final : public Emitter {
 public:
  explicit errorCursor(base::Error err) : err_(std::move(err)) {}
  base::Error Emit(std::span<const Value>) override { return err_; }
  base::Error Emit1(const Value&, std::span<const Value>) override { return err_; }
  base::Error Emit2(const Value&, const Value&, std::span<const Value>) override { return err_; }

 private:
  base::Error err_;
};

class Collector {
 public:
  virtual ~Collector() = default;
  // The series of these tag values (one per metric tag name, in declared order).
  virtual std::pair<EmitterPtr, base::Error> Get(std::span<const std::string> values) = 0;
  // Drops series idle longer than the client's expiry.
  virtual void GC() = 0;
  // Packs and writes every series once, stamped with sendTime.
  virtual void Send(base::Time sendTime) = 0;
  // Appends every series to the messages of a send (a collector without series adds nothing).
  virtual void Pack(base::Time, std::span<metrics_codec::Message* const>) {}
};

class metric;
// (position, error) of the first invalid tag value, or (-1, null).
using validator = std::function<std::pair<int, base::Error>(std::span<const std::string>)>;
// Builds a metric's collector: the number of tag names, the metric, the series watermark and
// the SDK's tag validator.
using CollectorFactory =
    std::function<std::unique_ptr<Collector>(int d, metric* m, int64_t forceDrop, validator v)>;

}  // namespace metrics_core
