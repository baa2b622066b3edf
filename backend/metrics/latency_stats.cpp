/*
 * Turns the sharded counters into averages and defines the process-wide records. CollectAndReset
 * passes each count and its duration to TakePair, which empties both, so successive read-outs
 * cover separate stretches of time.
 */
#include "backend/metrics/latency_stats.h"

namespace backend::metrics {
namespace {

// Takes one pair and returns its average in milliseconds, or nothing without samples.
void TakePair(ShardedCounter& count, ShardedCounter& total, double* avg, bool* has) {
  int64_t n = count.exchange_zero(std::memory_order_relaxed);
  int64_t sum = total.exchange_zero(std::memory_order_relaxed);
  // Two samples totalling 6000000 ns give 3.0; the check also keeps an empty pair from dividing by
  // zero.
  if (n > 0) {
    *avg = static_cast<double>(sum) / static_cast<double>(n) / 1000000.0;
    *has = true;
  } else {
    *avg = 0;
    *has = false;
  }
}

std::atomic<size_t> next_slot{0};

}  // namespace

size_t ShardedCounter::SlotOfThisThread() {
  // Slots are dealt out in turn, once per thread; the seventeenth thread gets 16 % 16 = 0 and
  // shares with the first.
  thread_local const size_t slot = next_slot.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

MetricResult LatencyStats::CollectAndReset() {
  MetricResult r;
  TakePair(ConnectCount, ConnectDuration, &r.AvgConnectMs, &r.HasConnect);
  TakePair(TTFBCount, TTFBDuration, &r.AvgTTFBMs, &r.HasTTFB);
  TakePair(RequestCount, RequestDuration, &r.AvgRequestMs, &r.HasRequest);
  TakePair(StatCount, StatDuration, &r.AvgStatMs, &r.HasStat);
  TakePair(ListCount, ListDuration, &r.AvgListMs, &r.HasList);
  TakePair(OpenCount, OpenDuration, &r.AvgOpenMs, &r.HasOpen);
  return r;
}

LatencyStats KovMetrics;
LatencyStats KovSrcMetrics;
LatencyStats KovDstMetrics;
LatencyStats S3Metrics;
LatencyStats HttpMetrics;
LatencyStats LocalMetrics;

}  // namespace backend::metrics
