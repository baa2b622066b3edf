#include "migrator/size_pool_limiter.h"

#include <algorithm>
#include <memory>

namespace migrator {

namespace {

// A caller of Acquire blocked until its grant; it lives on that caller's stack and has a
// condition variable of its own, so a release wakes exactly the caller it admits.
struct blockedCaller final : sizePoolLimiter::Parked {
  sizePoolLimiter::Release slot;  // guarded by the limiter's lock
  bool granted = false;           // guarded by the limiter's lock
  std::condition_variable cv;
  std::optional<int64_t> Granted(sizePoolLimiter::Release s) override {
    slot = std::move(s);
    granted = true;
    // Under the lock: the caller cannot see its grant and leave (ending *this) before this.
    cv.notify_one();
    return std::nullopt;
  }
};

}  // namespace

int64_t normalizeLimit(int64_t limit) { return limit < 0 ? 0 : limit; }

sizePoolLimiter::sizePoolLimiter(int64_t threshold, int64_t smallLimit, int64_t largeLimit)
    : threshold_(threshold),
      limit_{normalizeLimit(smallLimit), normalizeLimit(largeLimit)},
      inflight_{0, 0} {}

sizePoolLimiter::Release sizePoolLimiter::makeRelease(sizePool p) {
  return [this, p] {
    std::lock_guard<std::mutex> lk(mu_);
    --inflight_[p];
    grantLocked();
  };
}

void sizePoolLimiter::grantLocked() {
  // Only a caller parked again by its grant can leave the other class with room and a queue;
  // that happens at most once per release (the releasing worker takes one next object).
  for (bool granted = true; granted;) {
    granted = false;
    for (sizePool p : {poolSmall, poolLarge}) {
      while (!waiting_[p].empty() && hasRoomLocked(p)) {
        Parked* w = waiting_[p].front();
        waiting_[p].pop_front();
        ++inflight_[p];
        granted = true;
        if (std::optional<int64_t> next = w->Granted(makeRelease(p))) waiting_[poolForSize(*next)].push_back(w);
      }
    }
  }
}

base::Result<sizePoolLimiter::Release> sizePoolLimiter::Acquire(const base::Context& ctx,
                                                                int64_t size) {
  const sizePool p = poolForSize(size);
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Slots are handed to waiters as they free up, so room means nobody of this class waits.
    if (hasRoomLocked(p)) {
      ++inflight_[p];
      return makeRelease(p);
    }
  }
  blockedCaller me;
  // The end of the context wakes the caller. The callback takes the lock, so it cannot slip in
  // between the caller's look at the context and its wait. It is registered (and, at the end,
  // unregistered) without the lock held, since it may run at once on this thread.
  base::CancelRegistration watcher = ctx.OnDone([this, &me] {
    std::lock_guard<std::mutex> g(mu_);
    me.cv.notify_one();
  });
  std::unique_lock<std::mutex> lk(mu_);
  if (hasRoomLocked(p)) {
    ++inflight_[p];
    return makeRelease(p);
  }
  waiting_[p].push_back(&me);
  for (;;) {
    if (me.granted) return std::move(me.slot);
    if (ctx.IsDone()) {
      std::erase(waiting_[p], &me);
      return ctx.Err();
    }
    me.cv.wait(lk);
  }
}

sizePoolLimiter::Release sizePoolLimiter::AcquireOrPark(int64_t size, Parked* who) {
  const sizePool p = poolForSize(size);
  std::lock_guard<std::mutex> lk(mu_);
  if (hasRoomLocked(p)) {
    ++inflight_[p];
    return makeRelease(p);
  }
  waiting_[p].push_back(who);
  return {};
}

bool sizePoolLimiter::Unpark(Parked* who) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& queue : waiting_) {
    if (std::erase(queue, who) > 0) return true;
  }
  return false;
}

void sizePoolLimiter::UpdateLimits(int64_t smallLimit, int64_t largeLimit) {
  std::lock_guard<std::mutex> lk(mu_);
  limit_[poolSmall] = normalizeLimit(smallLimit);
  limit_[poolLarge] = normalizeLimit(largeLimit);
  grantLocked();
}

sizePoolLimiter::SnapshotValues sizePoolLimiter::Snapshot() const {
  std::lock_guard<std::mutex> lk(mu_);
  return {threshold_, limit_[poolSmall], limit_[poolLarge], inflight_[poolSmall], inflight_[poolLarge]};
}

std::pair<int64_t, int64_t> sizePoolLimiter::SizePoolInflight() const {
  std::lock_guard<std::mutex> lk(mu_);
  return {inflight_[poolSmall], inflight_[poolLarge]};
}

std::unique_ptr<sizePoolLimiter> newSizePoolLimiter(int64_t threshold, int64_t smallLimit,
                                                    int64_t largeLimit) {
  return std::make_unique<sizePoolLimiter>(threshold, smallLimit, largeLimit);
}

}  // namespace migrator
