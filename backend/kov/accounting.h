// The latency accounting shared by every operation of a kov client and its chunk writers: the
// request tracing for the client's records and the per-call duration counters. A plain value
// copied into each chunk writer; the records themselves are atomic.
#pragma once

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
    return metrics::InjectTraceMulti(ctx, {stats, globalStats});
  }
  // Adds d to one pair of stats, and of globalStats when that is a different record.
  void add(void (metrics::LatencyStats::*pair)(base::Duration), base::Duration d) const {
    (stats->*pair)(d);
    if (globalStats != stats) (globalStats->*pair)(d);
  }
};

}  // namespace backend::kov
