// The tracer controller of a server and the statistics recording step.
// Tracers are appended before serving; DoStart and DoFinish run on many
// connection tasks at once and only read the list.
#pragma once

#include <memory>
#include <vector>

#include "lib/tamber/pkg/common/tracer/stats/event.h"
#include "lib/tamber/pkg/common/tracer/traceinfo/traceinfo.h"
#include "lib/tamber/pkg/common/tracer/tracer.h"

namespace tamber::internal::stats {

class Controller final : public pkg::common::tracer::Controller {
 public:
  void Append(std::shared_ptr<pkg::common::tracer::Tracer> t) override;
  // Records HTTPStart, then runs each tracer's Start with the previous one's context.
  base::Context DoStart(const base::Context& ctx, pkg::app::RequestContext& c) override;
  // Records HTTPFinish with err (stored on the statistics), then each Finish in reverse.
  void DoFinish(const base::Context& ctx, pkg::app::RequestContext& c,
                const base::Error& err) override;
  bool HasTracer() const override { return !tracers_.empty(); }

 private:
  std::vector<std::shared_ptr<pkg::common::tracer::Tracer>> tracers_;
};

// Records e on ti: status error with the error's text, else information. A
// null record does nothing.
void Record(pkg::common::tracer::traceinfo::TraceInfo* ti,
            const pkg::common::tracer::stats::Event& e, const base::Error& err);

}  // namespace tamber::internal::stats
