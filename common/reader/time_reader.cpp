#include "common/reader/time_reader.h"

#include <chrono>

#include "lib/base/defer.h"
#include "lib/base/tick_meter.h"

namespace common::reader {
namespace {

class timeReader final : public TimeReader {
 public:
  timeReader(base::Reader& r, const base::Clock& clock)
      : r_(&r),
        clock_(&clock),
        meter_(&clock == &base::SystemClock() ? &base::TickMeter::Get() : nullptr) {}

  base::IoResult Read(uint8_t* p, size_t n) override {
    if (meter_ == nullptr) return readOnClock(p, n);
    // Adds the elapsed time on every way out of the read, a throw included. Two readings per
    // read: the system clock is metered on the tick meter, without a clock call at each end.
    base::Defer accumulateLatency([this, start = meter_->Now()] {
      t_ += base::Duration(meter_->Nanos(meter_->Now() - start));
    });
    return r_->Read(p, n);
  }
  base::Duration Duration() const override { return t_; }

 private:
  // An injected clock (tests) is read through its interface.
  base::IoResult readOnClock(uint8_t* p, size_t n) {
    base::Defer accumulateLatency(
        [this, start = clock_->Mono()] { t_ += base::Duration(clock_->Mono() - start); });
    return r_->Read(p, n);
  }

  base::Reader* r_;
  const base::Clock* clock_;
  const base::TickMeter* meter_;  // present when the clock is base::SystemClock()
  base::Duration t_;
};

}  // namespace

std::unique_ptr<TimeReader> NewTimeReader(base::Reader* reader, const base::Clock& clock) {
  if (reader == nullptr) return nullptr;
  return std::make_unique<timeReader>(*reader, clock);
}

}  // namespace common::reader
