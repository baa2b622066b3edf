// Admission of objects by size class: small objects (below the threshold) and large objects
// each have their own limit of objects in flight (0: unlimited). Acquire waits for a slot of
// the object's class and ends early when its context ends; a caller may instead park in the
// class's queue and be handed the slot on the releasing thread. A freed slot goes straight to
// the longest waiting (or parked) caller of its class. All operations may be called from any
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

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

  // A caller that waits in a class's queue without blocking a thread. Granted runs on the
  // thread that frees the slot (or raises the limit), under the limiter's lock: it must not call
  // back into the limiter, and it owns the release it is given. It may answer the size of its
  // next object: the caller is then parked again at once, at the back of that object's class.
  class Parked {
   public:
    virtual std::optional<int64_t> Granted(Release slot) = 0;

   protected:
    ~Parked() = default;
  };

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
  // A free slot of size's class is returned at once. Otherwise `who` joins the back of the
  // class's queue and an empty Release is returned: a later release grants it the slot through
  // who->Granted. `who` stays alive until it is granted or taken out by Unpark; the caller
  // touches nothing that Granted may use from the moment the call parks it.
  Release AcquireOrPark(int64_t size, Parked* who);
  // Takes `who` out of its queue: true when it was still parked (nothing was granted), false
  // when it had been granted already (or was never parked).
  bool Unpark(Parked* who);
  // Sets both limits (negative values become 0) and admits the waiters that now have room.
  void UpdateLimits(int64_t smallLimit, int64_t largeLimit);
  SnapshotValues Snapshot() const;
  // (small, large) slots handed out and not yet released.
  std::pair<int64_t, int64_t> SizePoolInflight() const;

 private:
  bool hasRoomLocked(sizePool p) const { return limit_[p] == 0 || inflight_[p] < limit_[p]; }
  Release makeRelease(sizePool p);
  // Counts the free slots of each class for its queue, the longest waiting first, and grants
  // them (a caller parked again by its grant is served like any other).
  void grantLocked();

  const int64_t threshold_;
  mutable std::mutex mu_;
  int64_t limit_[2];                // guarded by mu_
  int64_t inflight_[2];             // guarded by mu_
  std::deque<Parked*> waiting_[2];  // guarded by mu_; the queue of each class, oldest first
};

std::unique_ptr<sizePoolLimiter> newSizePoolLimiter(int64_t threshold, int64_t smallLimit,
                                                    int64_t largeLimit);

}  // namespace migrator
