#include "lib/base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(ClockTest, SystemClockMovesForward) {
  const Clock& c = SystemClock();
  const auto m0 = c.Mono();
  const Time t0 = c.Now();
  c.Sleep(Millisecond);
  EXPECT_GE(c.Since(m0), Millisecond);
  EXPECT_FALSE(c.Now().Before(t0));
  c.Sleep(-Second);  // returns at once
}

TEST(FakeClockTest, AdvanceMovesWallAndMono) {
  FakeClock clock(Date(2024, 3, 14, 14, 37, 0, 0));
  const auto m0 = clock.Mono();
  clock.Advance(90 * Second);
  EXPECT_EQ(clock.Now().Format(DateTime), "2024-03-14 14:38:30");
  EXPECT_EQ(clock.Since(m0), 90 * Second);
  clock.Advance(-Hour);  // ignored: time does not run backwards
  EXPECT_EQ(clock.Since(m0), 90 * Second);

  // Set steps the wall clock only.
  clock.Set(Date(2030, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(clock.Now().Format(DateTime), "2030-01-01 00:00:00");
  EXPECT_EQ(clock.Since(m0), 90 * Second);
}

TEST(FakeClockTest, SleepWakesOnlyWhenItsTimeHasCome) {
  FakeClock clock;
  std::atomic<int> woke{0};
  std::thread sleeper([&] {
    clock.Sleep(10 * Second);
    woke.fetch_add(1);
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(9 * Second);
  // Still pending: its wake-up time is one second away.
  EXPECT_EQ(clock.Sleepers(), 1u);
  EXPECT_EQ(woke.load(), 0);
  clock.Advance(Second);
  sleeper.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(FakeClockTest, OneAdvanceWakesEveryDueSleeper) {
  FakeClock clock;
  std::atomic<int> woke{0};
  std::vector<std::thread> threads;
  for (int i = 1; i <= 3; ++i) {
    threads.emplace_back([&, i] {
      clock.Sleep(i * Minute);
      woke.fetch_add(1);
    });
  }
  ASSERT_TRUE(clock.WaitForSleepers(3));
  clock.Advance(2 * Minute);
  // Two are due; the third still waits for its minute.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(Minute);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(woke.load(), 3);
}

TEST(FakeClockTest, WaitForSleepersTimesOut) {
  FakeClock clock;
  EXPECT_FALSE(clock.WaitForSleepers(1, 10 * Millisecond));
  clock.Sleep(Duration(0));  // returns at once
}

}  // namespace
}  // namespace base
