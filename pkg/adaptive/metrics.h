// The task controller's observable counters: atomic words written under the controller's lock
// and read by anyone without one (each word on its own; pairs are not read together).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "pkg/adaptive/decision.h"

namespace adaptive {

// Holds the latest values (concurrency, running, share, ratios) next to counters that only grow.
// Every decision counts in the total, but a Noop counts nowhere else, so the total can exceed the
// sum of increases, decreases and freezes.
class Metrics {
 public:
  int64_t CPUBackoffs() const { return cpuBackoffs_.load(); }
  int64_t CurrentConcurrency() const { return currentConcurrency_.load(); }
  int64_t DecreaseDecisions() const { return decreaseDecisions_.load(); }
  int64_t FreezeDecisions() const { return freezeDecisions_.load(); }
  int64_t IncreaseDecisions() const { return increaseDecisions_.load(); }
  int64_t MaxConcurrency() const { return maxConcurrency_.load(); }
  int64_t NetworkBackoffs() const { return networkBackoffs_.load(); }
  // The ratio is kept as the bit pattern of a double in a 64-bit word and turned back here; a
  // plain cast would convert the number instead. The initial 0 reads as 0.0.
  double NetworkRTTRatio() const { return std::bit_cast<double>(networkRTTRatio_.load()); }
  double NetworkThroughputRatio() const { return std::bit_cast<double>(networkThroughputRatio_.load()); }
  int64_t PoolRunning() const { return poolRunning_.load(); }
  int64_t QuotaBackoffs() const { return quotaBackoffs_.load(); }
  int64_t SmallSharePermille() const { return smallSharePermille_.load(); }
  int64_t ThrottleBackoffs() const { return throttleBackoffs_.load(); }
  int64_t TotalDecisions() const { return totalDecisions_.load(); }

  // Written by the controller only.
  void setConcurrency(int64_t current, int64_t max) {
    // Two separate stores: going from 10 of 20 to 30 of 40, a reader may briefly see 30 with the
    // old maximum of 20.
    currentConcurrency_.store(current);
    maxConcurrency_.store(max);
  }
  void setSmallShare(int64_t permille) { smallSharePermille_.store(permille); }
  void setRunning(int64_t running) { poolRunning_.store(running); }
  void recordDecision(const Decision& d);
  void setNetworkRTTRatio(double r) { networkRTTRatio_.store(std::bit_cast<uint64_t>(r)); }
  void setNetworkThroughputRatio(double r) { networkThroughputRatio_.store(std::bit_cast<uint64_t>(r)); }

 private:
  std::atomic<int64_t> currentConcurrency_{0}, maxConcurrency_{0}, smallSharePermille_{0}, poolRunning_{0};
  std::atomic<int64_t> totalDecisions_{0}, increaseDecisions_{0}, decreaseDecisions_{0}, freezeDecisions_{0};
  std::atomic<int64_t> throttleBackoffs_{0}, cpuBackoffs_{0}, quotaBackoffs_{0}, networkBackoffs_{0};
  std::atomic<uint64_t> networkRTTRatio_{0}, networkThroughputRatio_{0};
};

// Raises the total first, then the counter of the action, so a reader in between sees the total
// ahead.
inline void Metrics::recordDecision(const Decision& d) {
  totalDecisions_.fetch_add(1);
  if (d.Action == ActionIncrease) increaseDecisions_.fetch_add(1);
  if (d.Action == ActionFreeze) freezeDecisions_.fetch_add(1);
  // The sources below count for decreases only; a freeze from the same guard leaves them alone.
  if (d.Action != ActionDecrease) return;
  decreaseDecisions_.fetch_add(1);
  // Compared with the name the decision carries. A renamed guard, or another source, would still
  // count as a decrease but under none of these four.
  if (d.Source == "CPUGuard") cpuBackoffs_.fetch_add(1);
  if (d.Source == "QuotaGuard") quotaBackoffs_.fetch_add(1);
  if (d.Source == "NetworkGuard") networkBackoffs_.fetch_add(1);
  if (d.Source == "ThrottleGuard") throttleBackoffs_.fetch_add(1);
}

}  // namespace adaptive
