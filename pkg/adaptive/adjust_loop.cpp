/*
 * Runs a step on its own thread at the ticks of a fixed grid. Start launches the thread once; it
 * waits on a child context until the next tick, runs the step and asks AfterStep for the next
 * wake-up time. Ending that context, through Stop or the caller's ctx, ends the loop.
 */
#include "pkg/adaptive/adjust_loop.h"

#include <algorithm>
#include <exception>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"

namespace adaptive {

TickSchedule::TickSchedule(TimePoint start, base::Duration interval)
    : interval_(interval.chrono()), first_(start + interval_), next_(first_) {}

TickSchedule::TimePoint TickSchedule::AfterStep(TimePoint stepStart, TimePoint stepEnd) {
  // The tick that started the step is spent.
  while (next_ <= stepStart) next_ += interval_;
  if (next_ > stepEnd) return next_;
  // A tick fell inside the step: it is pending and runs the next step now; the rest are dropped.
  while (next_ <= stepEnd) next_ += interval_;
  return stepEnd;
}

void AdjustLoop::Start(const base::Context& ctx, base::Duration interval, std::function<void()> step,
                       std::shared_ptr<Logger> logger, const std::string& name) {
  std::call_once(once_, [&] {
    auto [child, cancel] = base::WithCancel(ctx);
    cancel_ = cancel;
    auto run = [child, interval, step = std::move(step), logger, name] {
      try {
        using clock = std::chrono::steady_clock;
        TickSchedule ticks(clock::now(), interval);
        clock::time_point at = ticks.First();
        while (!child.WaitUntil(at)) {
          // Never earlier than the planned time, so AfterStep counts this tick as spent and cannot
          // return it again.
          const clock::time_point begin = std::max(clock::now(), at);
          step();
          at = ticks.AfterStep(begin, clock::now());
        }
      } catch (...) {
        base::PanicInfo p = base::DescribePanic(std::current_exception());
        logger->Warnf(base::Sprintf("%s: loop panicked: %v\n%s", name, p.value, p.stack));
      }
    };
    if (base::Error err = thread_.Start(std::move(run), {.name = name})) {
      logger->Warnf(base::Sprintf("%s: loop not started: %v", name, err.Message()));
    }
  });
}

void AdjustLoop::Stop() {
  cancel_();
  thread_.Join();
}

}  // namespace adaptive
