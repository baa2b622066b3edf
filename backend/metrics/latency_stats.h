// LatencyStats: six pairs of atomic counters (count, total nanoseconds) for connection set-up,
// time to first byte, stat, list, open and other requests, and the six process-wide records.
// Every operation is lock-free and may be called from any number of threads at once; a pair is
// not updated as a unit, so a read-out during an addition may split one sample. Each counter is
// split into per-thread-group slots on cache lines of their own, so that workers adding at once
// do not pass lines between cores; a read-out sums the slots.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/base/duration.h"

namespace backend::metrics {

// Averages of one read-out, in milliseconds, with a flag per pair that had samples.
struct MetricResult {
  double AvgConnectMs = 0;
  double AvgTTFBMs = 0;
  double AvgStatMs = 0;
  double AvgListMs = 0;
  double AvgOpenMs = 0;
  double AvgRequestMs = 0;
  bool HasConnect = false;
  bool HasTTFB = false;
  bool HasStat = false;
  bool HasList = false;
  bool HasOpen = false;
  bool HasRequest = false;
};

// One counter kept in kSlots cache-line slots; a thread adds to the slot of its group.
class ShardedCounter {
 public:
  static constexpr size_t kSlots = 16;
  void fetch_add(int64_t v, std::memory_order o = std::memory_order_seq_cst) {
    slots_[SlotOfThisThread()].v.fetch_add(v, o);
  }
  // The sum of the slots.
  int64_t load(std::memory_order o = std::memory_order_seq_cst) const {
    int64_t sum = 0;
    for (const Slot& s : slots_) sum += s.v.load(o);
    return sum;
  }
  // The sum of the slots, each taken and zeroed: no addition is lost or counted twice.
  int64_t exchange_zero(std::memory_order o = std::memory_order_seq_cst) {
    int64_t sum = 0;
    for (Slot& s : slots_) sum += s.v.exchange(0, o);
    return sum;
  }

 private:
  struct alignas(64) Slot {
    std::atomic<int64_t> v{0};
  };
  static size_t SlotOfThisThread();
  Slot slots_[kSlots];
};

// A zero-filled record is ready for use: every worker of every task adds to the process-wide
// records.
struct LatencyStats {
  ShardedCounter ConnectCount;
  ShardedCounter ConnectDuration;
  ShardedCounter TTFBCount;
  ShardedCounter TTFBDuration;
  ShardedCounter StatCount;
  ShardedCounter StatDuration;
  ShardedCounter ListCount;
  ShardedCounter ListDuration;
  ShardedCounter OpenCount;
  ShardedCounter OpenDuration;
  ShardedCounter RequestCount;
  ShardedCounter RequestDuration;

  void AddConnect(base::Duration d) { Add(ConnectCount, ConnectDuration, d); }
  void AddTTFB(base::Duration d) { Add(TTFBCount, TTFBDuration, d); }
  void AddStat(base::Duration d) { Add(StatCount, StatDuration, d); }
  void AddList(base::Duration d) { Add(ListCount, ListDuration, d); }
  void AddOpen(base::Duration d) { Add(OpenCount, OpenDuration, d); }
  void AddRequest(base::Duration d) { Add(RequestCount, RequestDuration, d); }

  // Takes every pair (count, then total) and returns their averages.
  MetricResult CollectAndReset();

 private:
  static void Add(ShardedCounter& count, ShardedCounter& total, base::Duration d) {
    count.fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(d.Nanoseconds(), std::memory_order_relaxed);
  }
};

// The process-wide records; each exists from program start and is never replaced.
extern LatencyStats KovMetrics;     // every kov client, and one built without its own record
extern LatencyStats KovSrcMetrics;  // kov clients that read a source
extern LatencyStats KovDstMetrics;  // kov clients that write the target
extern LatencyStats S3Metrics;      // wrappers of S3-compatible sources
extern LatencyStats HttpMetrics;    // wrappers of HTTP sources
extern LatencyStats LocalMetrics;   // wrappers of local file-system sources

}  // namespace backend::metrics
