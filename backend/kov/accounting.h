// The latency accounting shared by every operation of a kov client and its chunk writers: the
// request tracing for the client's records and the per-call duration counters. A plain value
// copied into each chunk writer; the records themselves are atomic.
#pragma once

#include <vector>

#include "backend/metrics/latency_stats.h"
#include "backend/metrics/trace.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"

namespace backend::kov {

struct latencyRecords {
  metrics::LatencyStats* stats = nullptr;        // never null after construction
  metrics::LatencyStats* globalStats = nullptr;  // &metrics::KovMetrics

  // ctx with the tracing hooks for both records (once when they are the same).
  base::Context traced(const base::Context& ctx) const {
    // The list of the two in a buffer of the thread: one operation per call, no list made.
    thread_local std::vector<metrics::LatencyStats*> both(2);
    both[0] = stats;
    both[1] = globalStats;
    return metrics::InjectTraceMulti(ctx, both);
  }
  // Adds d to one pair of stats, and of globalStats when that is a different record.
  void add(void (metrics::LatencyStats::*pair)(base::Duration), base::Duration d) const {
    (stats->*pair)(d);
    if (globalStats != stats) (globalStats->*pair)(d);
  }
};

}  // namespace backend::kov
