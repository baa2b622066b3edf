/*
 * Checks which events each statistics level keeps, and how Controller orders tracers, records an
 * error and contains a throwing tracer. The controller cases use orderTracer, whose instances
 * append to one shared string, so the order of calls can be compared as text.
 */
#include "lib/tamber/internal/stats/tracer.h"

#include <gtest/gtest.h>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/app/context.h"

namespace tamber::internal::stats {
namespace {

namespace tstats = pkg::common::tracer::stats;
namespace traceinfo = pkg::common::tracer::traceinfo;

class orderTracer final : public pkg::common::tracer::Tracer {
 public:
  orderTracer(std::string name, std::string* log, bool panics = false)
      : name_(std::move(name)), log_(log), panics_(panics) {}
  base::Context Start(const base::Context& ctx, pkg::app::RequestContext&) override {
    *log_ += "start " + name_ + ";";
    // Thrown after the log entry, so the log shows that the call was made.
    if (panics_) base::ThrowPanic("tracer failed");
    return ctx;
  }
  void Finish(const base::Context&, pkg::app::RequestContext&) override {
    *log_ += "finish " + name_ + ";";
  }

 private:
  std::string name_;
  // Borrowed from the test, which must keep the string alive as long as the tracer is used.
  std::string* log_;
  bool panics_;
};

TEST(HTTPStats, LevelsDecideWhatIsRecorded) {
  const tstats::Event* all[] = {&tstats::ServerHandleStart(), &tstats::ServerHandleFinish(),
                                &tstats::HTTPStart(),         &tstats::HTTPFinish(),
                                &tstats::ReadHeaderStart(),   &tstats::ReadHeaderFinish(),
                                &tstats::ReadBodyStart(),     &tstats::ReadBodyFinish(),
                                &tstats::WriteStart(),        &tstats::WriteFinish()};
  struct Case {
    tstats::Level level;
    int want;
  } cases[] = {{tstats::LevelDisabled, 0}, {tstats::LevelBase, 2}, {tstats::LevelDetailed, 10}};
  // Each case offers the same ten events and counts those kept: none when disabled, two at the
  // base level, all ten at the detailed level.
  for (const Case& c : cases) {
    auto ti = traceinfo::NewTraceInfo();
    ti->Stats()->SetLevel(c.level);
    for (const auto* e : all) Record(ti.get(), *e, {});
    int n = 0;
    for (const auto* e : all) n += ti->Stats()->GetEvent(*e) != nullptr;
    EXPECT_EQ(n, c.want);
    // Reset clears the recorded events but keeps the level, so a reused record goes on filtering
    // as before.
    ti->Reset();
    for (const auto* e : all) EXPECT_EQ(ti->Stats()->GetEvent(*e), nullptr);
    EXPECT_EQ(ti->Stats()->Level(), c.level);
  }
}

TEST(Controller, FinishRunsInReverseAndRecordsTheError) {
  std::string log;
  Controller ctl;
  EXPECT_FALSE(ctl.HasTracer());
  ctl.Append(std::make_shared<orderTracer>("a", &log));
  ctl.Append(std::make_shared<orderTracer>("b", &log));
  pkg::app::RequestContext ctx;
  auto ti = traceinfo::NewTraceInfo();
  ti->Stats()->SetLevel(tstats::LevelDetailed);
  // DoStart and DoFinish take the trace info from the request context, so it has to be attached
  // before them.
  ctx.SetTraceInfo(std::move(ti));
  base::Context c = ctl.DoStart(base::Background(), ctx);
  ctl.DoFinish(c, ctx, base::New("boom"));
  EXPECT_EQ(log, "start a;start b;finish b;finish a;");
  // The error text appears twice: as the info of the finish event and as the error of the
  // statistics.
  auto ev = ctx.GetTraceInfo()->Stats()->GetEvent(tstats::HTTPFinish());
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Status(), tstats::StatusError);
  EXPECT_EQ(ev->Info(), "boom");
  EXPECT_EQ(ctx.GetTraceInfo()->Stats()->Error().Message(), "boom");

  // A failing tracer does not fail the request; the later ones are skipped.
  log.clear();
  Controller bad;
  bad.Append(std::make_shared<orderTracer>("x", &log, true));
  bad.Append(std::make_shared<orderTracer>("y", &log));
  (void)bad.DoStart(base::Background(), ctx);
  // "y" is missing because the exception from "x" ended the loop; DoStart itself still returned
  // normally.
  EXPECT_EQ(log, "start x;");
}

}  // namespace
}  // namespace tamber::internal::stats
