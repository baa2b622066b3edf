// Request-tracing hooks that feed the Connect and TTFB pairs of latency records from inside the
// HTTP requests made under a context. The returned context may be used from any thread, but
// its two time variables are meant for the sequential requests of one call.
#pragma once

#include <vector>

#include "backend/metrics/latency_stats.h"
#include "lib/base/context.h"

namespace backend::metrics {

// InjectTraceMulti with the one record.
base::Context InjectTrace(const base::Context& ctx, LatencyStats* stats);

// ctx with hooks that add, for every request made under it, the connection set-up time of a new
// connection to Connect and the time from having the connection to the first response byte to
// TTFB, in each record of stats (null entries dropped, each record once). ctx itself when no
// record is left. Hooks attached to ctx earlier keep firing.
base::Context InjectTraceMulti(const base::Context& ctx, const std::vector<LatencyStats*>& stats);

}  // namespace backend::metrics
