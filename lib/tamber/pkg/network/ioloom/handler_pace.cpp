#include "lib/tamber/pkg/network/ioloom/handler_pace.h"

namespace tamber::pkg::network::ioloom {

void HandlerPace::ranSlow(std::chrono::nanoseconds took, int64_t endNs) {
  const int64_t window = std::chrono::nanoseconds(kLongFor).count();
  if (took >= kLongRun) {
    const int64_t last = lastLong_.exchange(endNs, std::memory_order_relaxed);
    if (RanLong() || (last != 0 && endNs - last <= window)) {
      longUntil_.store(endNs + window, std::memory_order_relaxed);
    }
    return;
  }
  int64_t until = longUntil_.load(std::memory_order_relaxed);
  // A later long run may have moved it meanwhile: only the value seen is cleared.
  if (until != 0 && endNs >= until) {
    longUntil_.compare_exchange_strong(until, 0, std::memory_order_relaxed);
  }
}

}  // namespace tamber::pkg::network::ioloom
