#include "common/reader/time_reader.h"

#include <time.h>

#include <chrono>

#include "lib/base/defer.h"

namespace common::reader {
namespace {

class timeReader final : public TimeReader {
 public:
  timeReader(base::Reader& r, const base::Clock& clock)
      : r_(&r), clock_(&clock), system_(&clock == &base::SystemClock()) {}

  base::IoResult Read(uint8_t* p, size_t n) override {
    // Adds the elapsed time on every way out of the read, a throw included.
    base::Defer accumulateLatency([this, start = mono()] { t_ += base::Duration(mono() - start); });
    return r_->Read(p, n);
  }
  base::Duration Duration() const override { return t_; }

 private:
  // Two readings per read: the system clock is read directly, without the calls through the
  // clock interface and the library's wrapper.
  std::chrono::steady_clock::time_point mono() const {
    if (!system_) return clock_->Mono();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) +
                                                 std::chrono::nanoseconds(ts.tv_nsec));
  }

  base::Reader* r_;
  const base::Clock* clock_;
  const bool system_;  // the clock is base::SystemClock()
  base::Duration t_;
};

}  // namespace

std::unique_ptr<TimeReader> NewTimeReader(base::Reader* reader, const base::Clock& clock) {
  if (reader == nullptr) return nullptr;
  return std::make_unique<timeReader>(*reader, clock);
}

}  // namespace common::reader
