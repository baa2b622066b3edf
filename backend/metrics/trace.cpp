#include "backend/metrics/trace.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "lib/sys/http/trace.h"

namespace backend::metrics {
namespace {

// The hooks of one traced context with what they share: the stats they feed and the two time
// variables (steady-clock nanoseconds), in one block; the hooks point back into it.
struct TraceState {
  std::vector<LatencyStats*> kept;
  std::atomic<int64_t> connectStart{0};
  std::atomic<int64_t> firstByteStart{0};
  sys::http::ClientTrace trace;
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

  auto state = std::make_shared<TraceState>();
  state->kept = std::move(kept);
  TraceState* st = state.get();  // the hooks live inside the state they point to
  st->trace.GetConn = [st](base::MonoTime at) {
    st->connectStart.store(Ticks(at), std::memory_order_relaxed);
  };
  st->trace.GotConn = [st](bool reused, base::MonoTime at) {
    int64_t now = Ticks(at);
    if (!reused) {
      base::Duration d(now - st->connectStart.load(std::memory_order_relaxed));
      for (LatencyStats* s : st->kept) s->AddConnect(d);
    }
    st->firstByteStart.store(now, std::memory_order_relaxed);
  };
  st->trace.GotFirstResponseByte = [st](base::MonoTime at) {
    base::Duration d(Ticks(at) - st->firstByteStart.load(std::memory_order_relaxed));
    for (LatencyStats* s : st->kept) s->AddTTFB(d);
  };
  std::shared_ptr<const sys::http::ClientTrace> trace(state, &st->trace);
  return sys::http::WithClientTrace(ctx, std::move(trace));
}

}  // namespace backend::metrics
