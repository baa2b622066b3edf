// TickMeter: a monotonic reading cheap enough to take at both ends of every read of a stream.
// It runs on the processor's invariant time-stamp counter where the kernel's own clock runs on
// it (calibrated against CLOCK_MONOTONIC once), else on CLOCK_MONOTONIC itself. A meter is
// immutable after construction: any number of threads may use one at once.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace base {

class TickMeter {
 public:
  // The process's meter. The first call calibrates it (about 2 ms of sleep, once per process);
  // later ones cost one load.
  static const TickMeter& Get() {
    if (const TickMeter* m = instance_.load(std::memory_order_acquire)) return *m;
    return calibrated();
  }

  // tryCounter false: always CLOCK_MONOTONIC. true: the time-stamp counter when it is usable
  // here and its calibration succeeds, else CLOCK_MONOTONIC.
  explicit TickMeter(bool tryCounter);

  // A reading in ticks; only the difference of two readings means anything. The counter is
  // read without a fence: a reading may move by a few dozen nanoseconds against the
  // instructions around it, well below what a read of a stream takes.
  int64_t Now() const {
#if defined(__x86_64__)
    if (onCounter_) return static_cast<int64_t>(__rdtsc());
#endif
    return monoNanos();
  }
  // The nanoseconds of `ticks`, a difference of two readings; 0 when it is negative (a thread
  // that moved to another processor between its readings never adds negative time).
  int64_t Nanos(int64_t ticks) const {
    if (ticks <= 0) return 0;
    return onCounter_ ? static_cast<int64_t>(static_cast<double>(ticks) * nanosPerTick_) : ticks;
  }
  // The ticks of nanos, for comparisons with differences of readings.
  int64_t Ticks(int64_t nanos) const {
    return onCounter_ ? static_cast<int64_t>(static_cast<double>(nanos) / nanosPerTick_) : nanos;
  }
  // Whether the readings come from the time-stamp counter.
  bool OnCounter() const { return onCounter_; }

 private:
  static int64_t monoNanos();
  // Builds the process's meter once and publishes it in instance_.
  static const TickMeter& calibrated();

  static std::atomic<const TickMeter*> instance_;

  bool onCounter_ = false;
  double nanosPerTick_ = 1;
};

}  // namespace base
