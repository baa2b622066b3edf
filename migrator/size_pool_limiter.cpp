#include "migrator/size_pool_limiter.h"

#include <algorithm>
#include <memory>

namespace migrator {

int64_t normalizeLimit(int64_t limit) { return limit < 0 ? 0 : limit; }

sizePoolLimiter::sizePoolLimiter(int64_t threshold, int64_t smallLimit, int64_t largeLimit)
    : threshold_(threshold),
      limit_{normalizeLimit(smallLimit), normalizeLimit(largeLimit)},
      inflight_{0, 0} {}

sizePoolLimiter::Release sizePoolLimiter::makeRelease(sizePool p) {
  return [this, p] {
    std::lock_guard<std::mutex> lk(mu_);
    --inflight_[p];
    grantLocked(p);
  };
}

void sizePoolLimiter::grantLocked(sizePool p) {
  while (!waiting_[p].empty() && hasRoomLocked(p)) {
    Waiter* w = waiting_[p].front();
    waiting_[p].pop_front();
    ++inflight_[p];
    w->granted = true;
    if (w->handOver && (*w->handOver)(makeRelease(p))) w->handedOver = true;
    // Under the lock: the waiter cannot see its grant and leave (ending w) before this call.
    w->cv.notify_one();
  }
}

void sizePoolLimiter::wakeAllLocked() {
  for (auto& queue : waiting_) {
    for (Waiter* w : queue) w->cv.notify_one();
  }
}

base::Result<sizePoolLimiter::Release> sizePoolLimiter::Acquire(const base::Context& ctx,
                                                                int64_t size) {
  return AcquireOrHandOver(ctx, size, nullptr);
}

base::Result<sizePoolLimiter::Release> sizePoolLimiter::AcquireOrHandOver(const base::Context& ctx,
                                                                          int64_t size,
                                                                          const HandOver& handOver) {
  const sizePool p = poolForSize(size);
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Slots are handed to waiters as they free up, so room means nobody of this class waits.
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
    wakeAllLocked();
  });
  Waiter me;
  if (handOver) me.handOver = &handOver;
  std::unique_lock<std::mutex> lk(mu_);
  if (hasRoomLocked(p)) {
    ++inflight_[p];
    return makeRelease(p);
  }
  waiting_[p].push_back(&me);
  for (;;) {
    if (me.granted) return me.handedOver ? Release() : makeRelease(p);
    if (ctx.IsDone()) {
      std::erase(waiting_[p], &me);
      return ctx.Err();
    }
    me.cv.wait(lk);
  }
}

void sizePoolLimiter::UpdateLimits(int64_t smallLimit, int64_t largeLimit) {
  std::lock_guard<std::mutex> lk(mu_);
  limit_[poolSmall] = normalizeLimit(smallLimit);
  limit_[poolLarge] = normalizeLimit(largeLimit);
  grantLocked(poolSmall);
  grantLocked(poolLarge);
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
