// LatencyStats: six pairs of atomic counters (count, total nanoseconds) for connection set-up,
// time to first byte, stat, list, open and other requests, and the six process-wide records.
// Every operation is lock-free and may be called from any number of threads at once; a pair is
// not updated as a unit, so a read-out during an addition may split one sample.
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

// A zero-filled record is ready for use. Aligned to a cache line: every worker of every task
// adds to the process-wide records.
struct alignas(64) LatencyStats {
  std::atomic<int64_t> ConnectCount{0};
  std::atomic<int64_t> ConnectDuration{0};
  std::atomic<int64_t> TTFBCount{0};
  std::atomic<int64_t> TTFBDuration{0};
  std::atomic<int64_t> StatCount{0};
  std::atomic<int64_t> StatDuration{0};
  std::atomic<int64_t> ListCount{0};
  std::atomic<int64_t> ListDuration{0};
  std::atomic<int64_t> OpenCount{0};
  std::atomic<int64_t> OpenDuration{0};
  std::atomic<int64_t> RequestCount{0};
  std::atomic<int64_t> RequestDuration{0};

  void AddConnect(base::Duration d) { Add(ConnectCount, ConnectDuration, d); }
  void AddTTFB(base::Duration d) { Add(TTFBCount, TTFBDuration, d); }
  void AddStat(base::Duration d) { Add(StatCount, StatDuration, d); }
  void AddList(base::Duration d) { Add(ListCount, ListDuration, d); }
  void AddOpen(base::Duration d) { Add(OpenCount, OpenDuration, d); }
  void AddRequest(base::Duration d) { Add(RequestCount, RequestDuration, d); }

  // Takes every pair (count, then total) and returns their averages.
  MetricResult CollectAndReset();

 private:
  static void Add(std::atomic<int64_t>& count, std::atomic<int64_t>& total, base::Duration d) {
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
