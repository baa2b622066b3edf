// A weighted semaphore whose waiters are served strictly in arrival order.
// All operations may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace kov_corelib::semaphore {

class Weighted {
 public:
  // Total weight n, nothing held, no waiters.
  explicit Weighted(int64_t n) : size_(n) {}
  Weighted(const Weighted&) = delete;
  Weighted& operator=(const Weighted&) = delete;

  // Takes weight n, waiting until it is granted or ctx ends (then ctx's
  // error). Free weight is taken even when ctx has already ended. A request
  // larger than the total weight can only end with ctx.
  base::Error Acquire(const base::Context& ctx, int64_t n);
  // Takes weight n only when it is free now and nobody waits.
  bool TryAcquire(int64_t n);
  // Gives weight n back and admits waiters from the head of the line.
  // Releasing more than is held raises base::Panic("semaphore: bad release").
  void Release(int64_t n);
  // The weight held now.
  int64_t Current() const;

 private:
  struct waiter {
    int64_t n;
    bool ready = false;
    std::condition_variable cv;
  };
  void notifyWaitersLocked();

  const int64_t size_;
  int64_t cur_ = 0;
  mutable std::mutex mu_;
  std::list<std::shared_ptr<waiter>> waiters_;
};

inline std::unique_ptr<Weighted> NewWeighted(int64_t n) { return std::make_unique<Weighted>(n); }

}  // namespace kov_corelib::semaphore
