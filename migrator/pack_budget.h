// The entries of the file packs an engine holds loaded for transfer at once: a pack's transfer
// task waits before it loads its pack while the packs in flight hold the budget's entries, so
// that the memory of the transfer follows the packs in flight, not every pack assigned. Any
// thread may use it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "lib/base/context.h"

namespace migrator {

// Two packs of the largest size: the object pool never waits for the next pack to load.
inline constexpr int64_t kPackBudgetEntries = 20000;

class PackBudget {
 public:
  explicit PackBudget(int64_t entries = kPackBudgetEntries) : limit_(entries) {}

  // Waits until the packs in flight hold fewer entries than the budget (at once when none is
  // in flight); false when ctx ended the wait.
  bool Wait(const base::Context& ctx);
  // A loaded pack of n entries joins the packs in flight, and leaves them.
  void Take(int64_t n);
  void Give(int64_t n);
  int64_t InFlight() const;

 private:
  const int64_t limit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t used_ = 0;  // guarded by mu_
};

}  // namespace migrator
