#include "migrator/size_pool_limiter.h"

#include <memory>

namespace migrator {

int64_t normalizeLimit(int64_t limit) { return limit < 0 ? 0 : limit; }

sizePoolLimiter::sizePoolLimiter(int64_t threshold, int64_t smallLimit, int64_t largeLimit)
    : threshold_(threshold),
      limit_{normalizeLimit(smallLimit), normalizeLimit(largeLimit)},
      inflight_{0, 0} {}

sizePoolLimiter::Release sizePoolLimiter::makeRelease(sizePool p) {
  return [this, p] {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      --inflight_[p];
      wake = waiters_[p] > 0;
    }
    // One slot freed: one waiter of its class can take it. Woken after the unlock, the waiter
    // does not block at once on the lock still held here.
    if (wake) cond_[p].notify_one();
  };
}

base::Result<sizePoolLimiter::Release> sizePoolLimiter::Acquire(const base::Context& ctx,
                                                                int64_t size) {
  const sizePool p = poolForSize(size);
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (hasRoomLocked(p)) {
      ++inflight_[p];
      return makeRelease(p);
    }
  }
  // The end of the context wakes the waiters. The callback takes the lock, so it cannot slip
  // in between a waiter's look at the context and its wait. It is registered (and, at the
  // end, unregistered) without the lock held, since it may run at once on this thread.
  base::CancelRegistration watcher = ctx.OnDone([this] {
    std::lock_guard<std::mutex> g(mu_);
    notifyAllLocked();
  });
  std::unique_lock<std::mutex> lk(mu_);
  ++waiters_[p];
  for (;;) {
    if (ctx.IsDone()) {
      leaveLocked(p);
      return ctx.Err();
    }
    if (hasRoomLocked(p)) {
      leaveLocked(p);
      ++inflight_[p];
      return makeRelease(p);
    }
    cond_[p].wait(lk);
  }
}

void sizePoolLimiter::leaveLocked(sizePool p) {
  --waiters_[p];
  // A wake-up meant for a slot this waiter does not take (it leaves on an ended context, or
  // the limit admits more than one) goes on to the next waiter.
  if (waiters_[p] > 0 && hasRoomLocked(p)) cond_[p].notify_one();
}

void sizePoolLimiter::notifyAllLocked() {
  cond_[poolSmall].notify_all();
  cond_[poolLarge].notify_all();
}

void sizePoolLimiter::UpdateLimits(int64_t smallLimit, int64_t largeLimit) {
  std::lock_guard<std::mutex> lk(mu_);
  limit_[poolSmall] = normalizeLimit(smallLimit);
  limit_[poolLarge] = normalizeLimit(largeLimit);
  notifyAllLocked();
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
