#include "backend/metrics/trace.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "lib/sys/http/trace.h"

namespace backend::metrics {
namespace {

// The two time variables of one traced context, as steady-clock nanoseconds.
struct TraceTimes {
  std::atomic<int64_t> connectStart{0};
  std::atomic<int64_t> firstByteStart{0};
};

int64_t Ticks(base::MonoTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

base::Context InjectTrace(const base::Context& ctx, LatencyStats* stats) {
  return InjectTraceMulti(ctx, {stats});
}

base::Context InjectTraceMulti(const base::Context& ctx, const std::vector<LatencyStats*>& stats) {
  std::vector<LatencyStats*> kept;
  for (LatencyStats* s : stats) {
    if (s != nullptr && std::find(kept.begin(), kept.end(), s) == kept.end()) kept.push_back(s);
  }
  if (kept.empty()) return ctx;

  auto times = std::make_shared<TraceTimes>();
  auto trace = std::make_shared<sys::http::ClientTrace>();
  trace->GetConn = [times](base::MonoTime at) {
    times->connectStart.store(Ticks(at), std::memory_order_relaxed);
  };
  trace->GotConn = [times, kept](bool reused, base::MonoTime at) {
    int64_t now = Ticks(at);
    if (!reused) {
      base::Duration d(now - times->connectStart.load(std::memory_order_relaxed));
      for (LatencyStats* s : kept) s->AddConnect(d);
    }
    times->firstByteStart.store(now, std::memory_order_relaxed);
  };
  trace->GotFirstResponseByte = [times, kept](base::MonoTime at) {
    base::Duration d(Ticks(at) - times->firstByteStart.load(std::memory_order_relaxed));
    for (LatencyStats* s : kept) s->AddTTFB(d);
  };
  return sys::http::WithClientTrace(ctx, std::move(trace));
}

}  // namespace backend::metrics
