// The entries of the file packs an engine holds loaded for transfer at once: a pack's transfer
// task reserves a share of the budget before it loads its pack and waits while the packs in
// flight (loaded or being loaded) hold it, so that the memory of the transfer follows the packs
// in flight, not every pack assigned. Any thread may use it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "lib/base/context.h"

namespace migrator {

// Two packs of the largest size: the object pool never waits for the next pack to load.
inline constexpr int64_t kPackBudgetEntries = 20000;
// What a pack holds of the budget while it loads, before its size is known: the largest pack.
inline constexpr int64_t kPackReserveEntries = 10000;

class PackBudget {
 public:
  explicit PackBudget(int64_t entries = kPackBudgetEntries, int64_t reserve = kPackReserveEntries)
      : limit_(entries), reserve_(reserve) {}

  // Waits until the packs in flight hold fewer entries than the budget (at once when none is
  // in flight) and then holds the reservation of one pack about to load, in the same step, so
  // that the tasks woken together do not all load at once; false when ctx ended the wait
  // (nothing is held then).
  bool Reserve(const base::Context& ctx);
  // The reservation becomes the loaded pack's n entries; returns n, what the pack now holds.
  int64_t Settle(int64_t n);
  // A pack leaves the packs in flight with the n entries it held (its reservation when its
  // load failed).
  void Give(int64_t n);
  int64_t Reservation() const { return reserve_; }
  int64_t InFlight() const;

 private:
  const int64_t limit_;
  const int64_t reserve_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t used_ = 0;  // guarded by mu_
};

}  // namespace migrator
