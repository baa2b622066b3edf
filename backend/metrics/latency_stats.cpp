#include "backend/metrics/latency_stats.h"

namespace backend::metrics {
namespace {

// Takes one pair and returns its average in milliseconds, or nothing without samples.
void TakePair(std::atomic<int64_t>& count, std::atomic<int64_t>& total, double* avg, bool* has) {
  int64_t n = count.exchange(0, std::memory_order_relaxed);
  int64_t sum = total.exchange(0, std::memory_order_relaxed);
  if (n > 0) {
    *avg = static_cast<double>(sum) / static_cast<double>(n) / 1000000.0;
    *has = true;
  } else {
    *avg = 0;
    *has = false;
  }
}

}  // namespace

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
