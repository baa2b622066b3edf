#include "lib/base/tick_meter.h"

#include <time.h>

#include <fstream>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace base {
namespace {

constexpr int64_t kCalibrationNanos = 2'000'000;
// A calibration whose two readings are less certain than this share of the window is redone.
constexpr double kMaxCalibrationError = 1e-4;

#if defined(__x86_64__)
// The counter runs at one rate in every power state (invariant), and the kernel, which checks
// that the processors' counters agree, keeps its monotonic clock on it.
bool counterUsable() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000007, &a, &b, &c, &d) == 0 || (d & (1u << 8)) == 0) return false;
  std::ifstream f("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  f >> name;
  return name == "tsc";
}

// One counter reading and the monotonic time taken between two counter readings; `width` is
// the distance of those two (the uncertainty of the pair).
struct Pair {
  int64_t ticks = 0;
  int64_t nanos = 0;
  int64_t width = INT64_MAX;
};

Pair samplePair(int64_t (*mono)()) {
  Pair best;
  for (int i = 0; i < 8; ++i) {
    const auto before = static_cast<int64_t>(__rdtsc());
    const int64_t nanos = mono();
    const auto after = static_cast<int64_t>(__rdtsc());
    if (after - before < best.width) best = {before + (after - before) / 2, nanos, after - before};
  }
  return best;
}
#endif

}  // namespace

int64_t TickMeter::monoNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TickMeter::TickMeter(bool tryCounter) {
#if defined(__x86_64__)
  if (!tryCounter || !counterUsable()) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Pair first = samplePair(&monoNanos);
    const timespec pause{0, kCalibrationNanos};
    nanosleep(&pause, nullptr);
    const Pair second = samplePair(&monoNanos);
    const int64_t ticks = second.ticks - first.ticks;
    const int64_t nanos = second.nanos - first.nanos;
    if (ticks <= 0 || nanos < kCalibrationNanos) continue;
    const double uncertainty = static_cast<double>(first.width + second.width) / 2;
    if (uncertainty / static_cast<double>(ticks) > kMaxCalibrationError) continue;
    const double perTick = static_cast<double>(nanos) / static_cast<double>(ticks);
    // Between 10 MHz and 100 GHz: anything else is no working counter.
    if (perTick < 0.01 || perTick > 100) return;
    nanosPerTick_ = perTick;
    onCounter_ = true;
    return;
  }
#else
  (void)tryCounter;
#endif
}

constinit std::atomic<const TickMeter*> TickMeter::instance_{nullptr};

const TickMeter& TickMeter::calibrated() {
  static const TickMeter meter(true);
  instance_.store(&meter, std::memory_order_release);
  return meter;
}

}  // namespace base
