// Clock: the source of wall time, monotonic time and sleeping, injectable so
// tests can drive time by hand (FakeClock). Every clock is safe to use from
// several threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

#include "lib/base/duration.h"
#include "lib/base/time.h"

namespace base {

class Clock {
 public:
  virtual ~Clock();
  // The current wall-clock time.
  virtual Time Now() const = 0;
  // The current monotonic reading, for measuring intervals.
  virtual std::chrono::steady_clock::time_point Mono() const = 0;
  // Blocks the calling thread for d of this clock's time (returns at once
  // when d <= 0).
  virtual void Sleep(Duration d) const = 0;

  // The monotonic time elapsed since start.
  Duration Since(std::chrono::steady_clock::time_point start) const {
    return Duration(Mono() - start);
  }
};

// The process's real clock (base::Now, steady_clock, sleep_for).
const Clock& SystemClock();

// A clock that moves only when told to. Sleepers wake when Advance moves the
// monotonic time to or past their wake-up time. Set steps the wall time only
// (as a system clock step would) and wakes nobody.
class FakeClock : public Clock {
 public:
  // Starts at `start` (wall) and at an arbitrary monotonic origin.
  explicit FakeClock(Time start = Time::Unix(1700000000, 0).UTC());
  // Destroying the clock while a thread sleeps on it is a programming error.
  ~FakeClock() override;

  Time Now() const override;
  std::chrono::steady_clock::time_point Mono() const override;
  void Sleep(Duration d) const override;

  // Moves wall and monotonic time forward by d (negative d is ignored) and
  // wakes the sleepers whose time has come.
  void Advance(Duration d);
  // Sets the wall time; the monotonic time is unchanged.
  void Set(Time t);

  // The number of threads blocked in Sleep whose wake-up time has not come.
  size_t Sleepers() const;
  // Waits (in real time, at most `timeout`) until at least n threads are
  // blocked in Sleep. Returns false on timeout.
  bool WaitForSleepers(size_t n, Duration timeout = 10 * Second) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Time wall_;
  std::chrono::steady_clock::time_point mono_;
  // Wake-up times of the threads in Sleep (those already due are leaving).
  mutable std::multiset<std::chrono::steady_clock::time_point> wakeups_;

  size_t PendingLocked() const;
};

}  // namespace base
