// The adjustment loop of a controller: one thread that runs a step every interval until its
// context ends or Stop is called; a fault in a step is logged and ends the loop for good.
// Start and Stop come from the controller's owner; Start acts once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/thread.h"
#include "pkg/adaptive/interfaces.h"

namespace adaptive {

// The ticks of a loop lie on a fixed grid (start + k × interval), however long a step takes, so
// a step's own time does not stretch the period. A step that outlasts one or more ticks leaves
// one tick pending, which runs the next step at once; further missed ticks are dropped.
class TickSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The grid of a loop started at start; its first tick comes one interval later.
  TickSchedule(TimePoint start, base::Duration interval);
  TimePoint First() const { return first_; }
  // After a step that a tick at or before stepStart began and that ended at stepEnd: when the
  // next step runs.
  TimePoint AfterStep(TimePoint stepStart, TimePoint stepEnd);

 private:
  std::chrono::nanoseconds interval_;
  TimePoint first_;
  TimePoint next_;  // the next tick on the grid
};

class AdjustLoop {
 public:
  AdjustLoop() = default;
  ~AdjustLoop() { Stop(); }
  AdjustLoop(const AdjustLoop&) = delete;
  AdjustLoop& operator=(const AdjustLoop&) = delete;

  // The first call starts the thread (named `name`); later calls do nothing. Faults and a
  // thread that cannot start are logged as "<name>: ...".
  void Start(const base::Context& ctx, base::Duration interval, std::function<void()> step,
             std::shared_ptr<Logger> logger, const std::string& name);
  // Ends the loop and waits for it; at once before Start.
  void Stop();

 private:
  std::once_flag once_;
  base::CancelFunc cancel_;
  base::Thread thread_;
};

}  // namespace adaptive
