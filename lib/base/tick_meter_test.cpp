#include "lib/base/tick_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

namespace base {
namespace {

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Spans of seeded random lengths measured both on the meter and on steady_clock, the meter's
// readings once inside and once outside the clock's: each must lie between the inner and the
// outer clock span, up to a share of 1/1000 and 2 µs (the calibration is far closer).
void expectAgreesWithSteadyClock(const TickMeter& meter) {
  std::mt19937 rng(20240615);
  std::uniform_int_distribution<int> micros(0, 3000);
  for (int i = 0; i < 40; ++i) {
    const auto pause = std::chrono::microseconds(micros(rng));
    const bool meterInside = i % 2 == 0;
    int64_t t0 = 0, t1 = 0, s0 = 0, s1 = 0;
    if (meterInside) {
      s0 = steadyNanos();
      t0 = meter.Now();
      std::this_thread::sleep_for(pause);
      t1 = meter.Now();
      s1 = steadyNanos();
    } else {
      t0 = meter.Now();
      s0 = steadyNanos();
      std::this_thread::sleep_for(pause);
      s1 = steadyNanos();
      t1 = meter.Now();
    }
    const int64_t metered = meter.Nanos(t1 - t0);
    const int64_t clocked = s1 - s0;
    const int64_t slack = clocked / 1000 + 2000;
    SCOPED_TRACE(testing::Message() << "span " << i << ", " << pause.count() << " us asked");
    if (meterInside) {
      EXPECT_LE(metered, clocked + slack);
    } else {
      EXPECT_GE(metered, clocked - slack);
    }
    EXPECT_GE(metered, pause.count() * 1000 - slack);
  }
}

TEST(TickMeterTest, ProcessMeterAgreesWithTheMonotonicClock) {
  expectAgreesWithSteadyClock(TickMeter::Get());
  EXPECT_EQ(&TickMeter::Get(), &TickMeter::Get());
}

TEST(TickMeterTest, MonotonicFallbackAgreesWithTheMonotonicClock) {
  const TickMeter meter(false);
  EXPECT_FALSE(meter.OnCounter());
  expectAgreesWithSteadyClock(meter);
}

TEST(TickMeterTest, NegativeAndZeroDifferencesAreNoTime) {
  for (bool tryCounter : {false, true}) {
    const TickMeter meter(tryCounter);
    EXPECT_EQ(meter.Nanos(0), 0);
    EXPECT_EQ(meter.Nanos(-12345), 0);
    const int64_t a = meter.Now();
    EXPECT_GE(meter.Now(), a);  // readings never go back on one thread
  }
}

}  // namespace
}  // namespace base
