/*
 * Supplies time either from the system or from a fake that keeps its own wall and monotonic
 * readings under one mutex. A fake sleeper records its wake-up time and waits on a condition
 * variable shared with WaitForSleepers; Advance moves the time and signals it, and each waiter
 * rechecks its own condition.
 */
#include "lib/base/clock.h"

#include <cassert>
#include <thread>

namespace base {

Clock::~Clock() = default;

namespace {

class RealClock final : public Clock {
 public:
  Time Now() const override { return base::Now(); }
  std::chrono::steady_clock::time_point Mono() const override {
    return std::chrono::steady_clock::now();
  }
  void Sleep(Duration d) const override { base::Sleep(d); }
};

}  // namespace

const Clock& SystemClock() {
  // Built on first use and never destroyed, so background tasks still reading the time while
  // the process exits find it alive.
  static const RealClock* const clock = new RealClock;
  return *clock;
}

FakeClock::FakeClock(Time start)
    : wall_(std::move(start)), mono_(std::chrono::steady_clock::time_point(std::chrono::hours(1))) {}

FakeClock::~FakeClock() {
  std::lock_guard<std::mutex> lock(mu_);
  assert(wakeups_.empty() && "FakeClock destroyed while threads sleep on it");
}

Time FakeClock::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeClock::Mono() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mono_;
}

void FakeClock::Sleep(Duration d) const {
  if (d.Nanoseconds() <= 0) return;
  std::unique_lock<std::mutex> lock(mu_);
  using TimePoint = std::chrono::steady_clock::time_point;
  // Comparing d with the room left avoids overflow in the addition: with 5 s of room, a 10 s sleep
  // gets max() as its wake-up time.
  const auto room = TimePoint::max() - mono_;
  const TimePoint wake = d.chrono() >= room ? TimePoint::max() : mono_ + d.chrono();
  auto it = wakeups_.insert(wake);
  cv_.notify_all();  // lets WaitForSleepers see the new sleeper
  cv_.wait(lock, [&] { return mono_ >= wake; });
  // Erasing by iterator removes just this thread's entry; others may have the same wake-up time.
  wakeups_.erase(it);
}

// upper_bound skips entries equal to mono_: a sleeper due exactly now is no longer pending, even
// if its thread has not yet erased its entry.
size_t FakeClock::PendingLocked() const {
  return static_cast<size_t>(std::distance(wakeups_.upper_bound(mono_), wakeups_.end()));
}

void FakeClock::Advance(Duration d) {
  if (d.Nanoseconds() <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    using TimePoint = std::chrono::steady_clock::time_point;
    wall_ = wall_.Add(d);
    const auto room = TimePoint::max() - mono_;
    mono_ = d.chrono() >= room ? TimePoint::max() : mono_ + d.chrono();
  }
  // Sleepers with different wake-up times share cv_, so waking just one could pick a thread that
  // is not due.
  cv_.notify_all();
}

void FakeClock::Set(Time t) {
  std::lock_guard<std::mutex> lock(mu_);
  wall_ = std::move(t);
}

size_t FakeClock::Sleepers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return PendingLocked();
}

bool FakeClock::WaitForSleepers(size_t n, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout.chrono(), [&] { return PendingLocked() >= n; });
}

}  // namespace base
