#include "pkg/adaptive/adjust_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace adaptive {
namespace {

using std::chrono::milliseconds;
using TP = TickSchedule::TimePoint;

TP At(int ms) { return TP() + milliseconds(ms); }

// Steps of a 2 s loop started at 0: each row is one step (the time it began and ended) and when
// the next one must run. A step's own duration never stretches the period; a step that outlasts
// a tick runs the next one at once and drops the ticks after it.
TEST(TickScheduleTest, TicksStayOnTheGrid) {
  struct Row {
    int begin, end, next;
  };
  const Row rows[] = {
      {2000, 2100, 4000},  // a 100 ms step (the CPU sample): the next tick is still at 4 s
      {4000, 4350, 6000},
      {6000, 8500, 8500},  // the tick at 8 s fell inside the step: pending, runs at once
      {8500, 8600, 10000},
      {10000, 14200, 14200},  // 12 s and 14 s fell inside: one pending tick, 14 s dropped
      {14200, 14300, 16000},
      {16005, 16010, 18000},  // a late wake-up does not move the grid
  };
  TickSchedule s(At(0), std::chrono::seconds(2));
  EXPECT_EQ(s.First(), At(2000));
  for (const Row& r : rows) {
    EXPECT_EQ(s.AfterStep(At(r.begin), At(r.end)), At(r.next)) << "step " << r.begin << ".." << r.end;
  }
}

TEST(TickScheduleTest, LoopRunsStepsUntilStopped) {
  AdjustLoop loop;
  std::atomic<int> steps{0};
  auto [ctx, cancel] = base::WithCancel(base::Background());
  loop.Start(ctx, milliseconds(2), [&] { ++steps; }, std::make_shared<noopLogger>(), "test_loop");
  for (int i = 0; i < 2000 && steps.load() < 3; ++i) std::this_thread::sleep_for(milliseconds(1));
  loop.Stop();
  const int seen = steps.load();
  EXPECT_GE(seen, 3);
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(steps.load(), seen) << "no step after Stop";
  cancel();
}

}  // namespace
}  // namespace adaptive
