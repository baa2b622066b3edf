// Admission of objects by size class: small objects (below the threshold) and large objects
// each have their own limit of objects in flight (0: unlimited). Acquire waits for a slot of
// the object's class and ends early when its context ends; a freed slot is handed straight to
// the longest waiting caller of its class. All operations may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace migrator {

enum sizePool : int { poolSmall = 0, poolLarge = 1 };

// 0 for a negative limit, the limit otherwise.
int64_t normalizeLimit(int64_t limit);

class sizePoolLimiter {
 public:
  // Gives back one slot; call it exactly once, while the limiter lives.
  using Release = std::function<void()>;
  // Takes a slot granted to a waiting caller, and the caller's object with it, on the thread
  // that freed the slot; true when it did (the object then owns the release).
  using HandOver = std::function<bool(Release)>;

  struct SnapshotValues {
    int64_t threshold = 0;
    int64_t smallLimit = 0;
    int64_t largeLimit = 0;
    int64_t smallInflight = 0;
    int64_t largeInflight = 0;
  };

  sizePoolLimiter(int64_t threshold, int64_t smallLimit, int64_t largeLimit);
  sizePoolLimiter(const sizePoolLimiter&) = delete;
  sizePoolLimiter& operator=(const sizePoolLimiter&) = delete;

  sizePool poolForSize(int64_t size) const { return size >= threshold_ ? poolLarge : poolSmall; }

  // A free slot is granted at once, even on an ended context; otherwise waits until a slot
  // frees up or ctx ends (then ctx's error, and nothing is held).
  base::Result<Release> Acquire(const base::Context& ctx, int64_t size);
  // As Acquire; but while the caller waits, a release of its class may pass the freed slot to
  // handOver (called under the limiter's lock, so it must not call back into the limiter).
  // Returns an empty Release when handOver took the slot.
  base::Result<Release> AcquireOrHandOver(const base::Context& ctx, int64_t size, const HandOver& handOver);
  // Sets both limits (negative values become 0) and admits the waiters that now have room.
  void UpdateLimits(int64_t smallLimit, int64_t largeLimit);
  SnapshotValues Snapshot() const;
  // (small, large) slots handed out and not yet released.
  std::pair<int64_t, int64_t> SizePoolInflight() const;

 private:
  // One caller of Acquire waiting for a slot; it lives on that caller's stack. Each waiter has
  // a condition variable of its own, so a release wakes exactly the one it admits.
  struct Waiter {
    const HandOver* handOver = nullptr;
    bool granted = false;     // guarded by mu_: a slot has been counted for this waiter
    bool handedOver = false;  // guarded by mu_: handOver took that slot
    std::condition_variable cv;
  };
  bool hasRoomLocked(sizePool p) const { return limit_[p] == 0 || inflight_[p] < limit_[p]; }
  Release makeRelease(sizePool p);
  // Counts free slots of class p for its waiters, the longest waiting first, and wakes them.
  void grantLocked(sizePool p);
  // Wakes every waiter to look at its context (the context has ended).
  void wakeAllLocked();

  const int64_t threshold_;
  mutable std::mutex mu_;
  int64_t limit_[2];                // guarded by mu_
  int64_t inflight_[2];             // guarded by mu_
  std::deque<Waiter*> waiting_[2];  // guarded by mu_; the waiters of each class, oldest first
};

std::unique_ptr<sizePoolLimiter> newSizePoolLimiter(int64_t threshold, int64_t smallLimit,
                                                    int64_t largeLimit);

}  // namespace migrator
