/*
 * Brackets a request with statistics events and tracer calls: DoStart records the start and passes
 * a context from tracer to tracer, and DoFinish records the outcome and calls them backwards. In
 * both, an exception from a tracer ends the loop and is logged instead of reaching the request.
 */
#include "lib/tamber/internal/stats/tracer.h"

#include <exception>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::internal::stats {

namespace tstats = pkg::common::tracer::stats;

namespace {

void logTracerPanic(std::exception_ptr e) {
  base::PanicInfo info = base::DescribePanic(e);
  pkg::common::tlog::SystemLogger().Warnf(
      "Panic happened during tracer call. This doesn't affect the http call, but may lead to "
      "lack of monitor data such as metrics and logs: %s, %s",
      info.value, info.stack);
}

}  // namespace

void Record(pkg::common::tracer::traceinfo::TraceInfo* ti, const tstats::Event& e,
            const base::Error& err) {
  if (ti == nullptr) return;
  if (err) {
    ti->Stats()->Record(e, tstats::StatusError, err.Message());
  } else {
    ti->Stats()->Record(e, tstats::StatusInfo, "");
  }
}

void Controller::Append(std::shared_ptr<pkg::common::tracer::Tracer> t) {
  tracers_.push_back(std::move(t));
}

base::Context Controller::DoStart(const base::Context& ctx, pkg::app::RequestContext& c) {
  Record(c.GetTraceInfo(), tstats::HTTPStart(), {});
  base::Context cur = ctx;
  try {
    // If the second of three tracers throws, cur still holds the first one's context, and that is
    // returned.
    for (auto& t : tracers_) cur = t->Start(cur, c);
  } catch (...) {
    logTracerPanic(std::current_exception());
  }
  return cur;
}

void Controller::DoFinish(const base::Context& ctx, pkg::app::RequestContext& c,
                          const base::Error& err) {
  // The event and the error are stored before the loop, so a tracer's Finish can already read them
  // from the trace info.
  Record(c.GetTraceInfo(), tstats::HTTPFinish(), err);
  if (err && c.GetTraceInfo() != nullptr) c.GetTraceInfo()->Stats()->SetError(err);
  try {
    for (auto it = tracers_.rbegin(); it != tracers_.rend(); ++it) (*it)->Finish(ctx, c);
  } catch (...) {
    logTracerPanic(std::current_exception());
  }
}

}  // namespace tamber::internal::stats
