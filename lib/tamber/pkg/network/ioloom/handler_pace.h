// HandlerPace: how long the handlers of one poller transport ran lately. Once handlers ran
// long, the transport's requests are handled on pooled tasks for a while instead of on the
// poller thread, so that the others are served while handlers sleep, wait or compute; fast
// handlers keep running on the poller. Any thread may call every operation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "lib/base/tick_meter.h"

namespace tamber::pkg::network::ioloom {

class HandlerPace {
 public:
  // A handler that runs this long on the poller thread holds up the connections waiting in the
  // same batch longer than a task hand-off costs them: from the second such run of a batch the
  // rest of it goes to tasks (see ioloom::HandBatchOn). Handlers of an ordinary request take a
  // few microseconds.
  static constexpr std::chrono::microseconds kBatchRun{100};
  // A handler that runs this long holds the poller's other connections up longer than a task
  // hand-off costs them.
  static constexpr std::chrono::microseconds kLongRun{500};
  // Handlers move to tasks with the second long run within this time of the one before (a
  // single one may be a fast handler whose thread the system set aside for a while), and stay
  // there until this long after the latest: they go back to the poller thread with the first
  // run that ends later and was not long.
  static constexpr std::chrono::milliseconds kLongFor{100};

  // One handler ran for took, ending at end (a monotonic reading in nanoseconds).
  void Ran(std::chrono::nanoseconds took, std::chrono::nanoseconds end) {
    // Fast handlers while none ran long lately: one load.
    if (took < kLongRun && longUntil_.load(std::memory_order_relaxed) == 0) return;
    ranSlow(took, end.count());
  }
  // True while handlers are to run on tasks.
  bool RanLong() const { return longUntil_.load(std::memory_order_relaxed) != 0; }
  // kBatchRun in ticks of base::TickMeter::Get(): a run shorter than that, while none ran
  // long lately, needs no look at the clock's nanoseconds.
  int64_t BatchRunTicks() const { return batchRunTicks_; }

 private:
  void ranSlow(std::chrono::nanoseconds took, int64_t endNs);

  const int64_t batchRunTicks_ =
      base::TickMeter::Get().Ticks(std::chrono::nanoseconds(kBatchRun).count());
  // Steady-clock nanoseconds until which handlers run on tasks; 0: they run on the poller.
  std::atomic<int64_t> longUntil_{0};
  // The end of the latest long run (steady-clock nanoseconds); 0: none yet.
  std::atomic<int64_t> lastLong_{0};
};

}  // namespace tamber::pkg::network::ioloom
