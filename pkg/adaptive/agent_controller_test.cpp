#include "pkg/adaptive/agent_controller.h"

#include "lib/base/fmt.h"
#include "pkg/adaptive/test_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace adaptive {
namespace {

using std::chrono::seconds;

class Agent : public AgentMetricsSource {
 public:
  int64_t AgentBandwidthQuota() override { return bwQuota; }
  int64_t AgentQpsQuota() override { return 0; }
  int64_t TotalPoolCap() override { return poolCap; }
  int64_t TotalPoolRunning() override { return running; }
  int64_t TotalReadBytes() override { return bytes; }
  int64_t TotalSuccessBytes() override { return 0; }
  int64_t TotalSuccessCount() override { return 0; }
  int64_t TotalTaskConcurrency() override { return 0; }
  std::atomic<int64_t> bwQuota{0}, poolCap{20}, running{0}, bytes{0};
};

class Task : public MetricsSource, public Actuator {
 public:
  explicit Task(int64_t running = 0) : running_(running) {}
  int64_t BandwidthQuota() override { return 0; }
  int64_t PoolCap() override { return 20; }
  int64_t PoolRunning() override { return running_; }
  int64_t QpsQuota() override { return 0; }
  int64_t ReadBytes() override { return 0; }
  int64_t SuccessBytes() override { return 0; }
  int64_t SuccessCount() override { return 0; }
  void Tune(int64_t) override { FAIL() << "the agent-wide controller never resizes a pool"; }
  std::atomic<int64_t> running_;
};

using Probe = testing::FakeProbe;
using Lines = testing::LogLines;

struct Fixture {
  base::FakeClock clock;
  std::shared_ptr<Agent> agent = std::make_shared<Agent>();
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
  AgentController c{agent, {WithAgentLogger(log), WithAgentProbe(probe), WithAgentClock(clock)}};
  void Cycle() {
    clock.Advance(seconds(2));
    c.adjust();
  }
  std::shared_ptr<TaskHandle> Bound(int64_t id, int64_t running = 0) {
    auto h = c.AllocateTask(id);
    auto t = std::make_shared<Task>(running);
    c.BindTask(id, t, t);
    return h;
  }
};

TEST(AgentControllerTest, NothingBoundChangesNothingAndSkipLogIsRateLimited) {
  Fixture f;
  f.Cycle();
  f.Cycle();
  EXPECT_EQ(f.log->Count("adjust skip: boundTasks=0 totalTasks=0"), 1);
  f.c.AllocateTask(5);
  f.Cycle();
  EXPECT_EQ(f.log->Count("adjust skip: boundTasks=0 totalTasks=1"), 1) << "a new task count logs at once";
  for (int i = 0; i < 16; ++i) f.Cycle();
  EXPECT_EQ(f.log->Count("adjust skip: boundTasks=0 totalTasks=1"), 2) << "then every 30 s";
  EXPECT_EQ(f.c.GlobalCap(), 1);
  f.c.BindTask(99, nullptr, nullptr);
  EXPECT_EQ(f.log->Count("agent_adaptive: BindTask called for unknown task 99"), 1);
}

TEST(AgentControllerTest, WarmupRaisesTheCapAndTheTaskGetsIt) {
  Fixture f;
  auto h = f.Bound(1);
  EXPECT_EQ(h->Cap(), 1);
  f.Cycle();
  EXPECT_EQ(f.c.GlobalCap(), 2);
  EXPECT_EQ(h->Cap(), 2);
  EXPECT_EQ(f.log->Count("agent_adaptive: global_cap 1->2 reason=agent_warmup"), 1);
}

TEST(AgentControllerTest, DistributionByDemand) {
  {
    Fixture f;  // three equal tasks, globalCap 10: 3 + 3 + 4
    f.agent->poolCap = 100;
    std::vector<std::shared_ptr<TaskHandle>> hs = {f.Bound(1), f.Bound(2), f.Bound(3)};
    for (int i = 0; i < 40 && f.c.GlobalCap() < 10; ++i) f.Cycle();
    ASSERT_EQ(f.c.GlobalCap(), 10);
    EXPECT_EQ(hs[0]->Cap(), 3);
    EXPECT_EQ(hs[1]->Cap(), 3);
    EXPECT_EQ(hs[2]->Cap(), 4);
  }
  {
    Fixture f;  // globalCap 1 with three tasks: all at the minimum
    auto a = f.Bound(1), b = f.Bound(2), c = f.Bound(3);
    EXPECT_EQ(a->Cap() + b->Cap() + c->Cap(), 3);
    EXPECT_EQ(c->Cap(), 1);
  }
  {
    Fixture f;  // a busy bound task and a new unbound one
    f.agent->poolCap = 100;
    auto bound = f.Bound(1);
    for (int i = 0; i < 40 && f.c.GlobalCap() < 10; ++i) f.Cycle();
    ASSERT_EQ(f.c.GlobalCap(), 10);
    ASSERT_EQ(bound->Cap(), 10);
    auto fresh = f.c.AllocateTask(2);
    auto t = std::make_shared<Task>(5);
    // Rebind task 1 with 5 busy workers out of its cap of 10: demand 0.5.
    f.c.BindTask(1, t, t);
    EXPECT_EQ(bound->Cap(), 9);
    EXPECT_EQ(fresh->Cap(), 1) << "a task not bound yet gets its minimum";
  }
  {
    Fixture f;  // the same with the new task first in the registry: caps never sum past 10
    f.agent->poolCap = 100;
    auto bound = f.Bound(5);
    for (int i = 0; i < 40 && f.c.GlobalCap() < 10; ++i) f.Cycle();
    ASSERT_EQ(f.c.GlobalCap(), 10);
    auto fresh = f.c.AllocateTask(2);
    auto t = std::make_shared<Task>(5);
    f.c.BindTask(5, t, t);
    EXPECT_EQ(fresh->Cap(), 1);
    EXPECT_EQ(bound->Cap(), 9);
    EXPECT_LE(fresh->Cap() + bound->Cap(), 10);
  }
  {
    Fixture f;  // uneven demand over 4 tasks: whole workers adding up to the global cap
    f.agent->poolCap = 100;
    std::vector<std::shared_ptr<TaskHandle>> hs = {f.Bound(1), f.Bound(2), f.Bound(3), f.Bound(4)};
    for (int i = 0; i < 40 && f.c.GlobalCap() < 10; ++i) f.Cycle();
    ASSERT_EQ(f.c.GlobalCap(), 10);
    for (int64_t id = 1; id <= 4; ++id) {
      auto t = std::make_shared<Task>(id);
      f.c.BindTask(id, t, t);
      int64_t sum = 0;
      for (const auto& h : hs) {
        EXPECT_GE(h->Cap(), 1);
        sum += h->Cap();
      }
      EXPECT_EQ(sum, 10) << "after rebinding task " << id;
    }
  }
}

TEST(AgentControllerTest, ScaleUpRules) {
  Fixture f;
  f.agent->poolCap = 100;
  f.agent->bwQuota = 1000;
  auto a = f.Bound(1, 15), b = f.Bound(2, 15);
  f.agent->running = 30;
  f.Cycle();  // warm-up
  // Drive the cap to 40 with low-cap bypasses and scale-ups, then hold utilisation at 0.48.
  int64_t bytes = 0;
  for (int i = 0; i < 60 && f.c.GlobalCap() < 40; ++i) {
    bytes += 960;  // 480 B/s over 2 s
    f.agent->bytes = bytes;
    f.Cycle();
  }
  EXPECT_NE(f.log->Count("reason=agent_scale_up"), 0);
  EXPECT_GE(f.c.GlobalCap(), 40);
}

// How fast the global cap grows, cycle by cycle: each row is the cap after one more cycle and the
// reason logged for it.
struct GrowthRow {
  int64_t cap;
  const char* reason;
};

void ExpectGrowth(Fixture& f, const std::vector<GrowthRow>& rows, int64_t bytesPerCycle) {
  int64_t bytes = 0;
  for (const GrowthRow& r : rows) {
    const int64_t before = f.c.GlobalCap();
    bytes += bytesPerCycle;
    f.agent->bytes = bytes;
    f.Cycle();
    ASSERT_EQ(f.c.GlobalCap(), r.cap) << "after " << before;
    EXPECT_EQ(f.log->Count(base::Sprintf("global_cap %d->%d reason=%s ", before, r.cap, r.reason)), 1)
        << before << "->" << r.cap;
  }
}

TEST(AgentControllerTest, GrowthCycleByCycle) {
  {
    // No quota, one busy task: one worker per cycle, the headroom rule adds 5 % once the cap
    // is four times the running workers.
    Fixture f;
    f.agent->poolCap = 128;
    f.agent->running = 4;
    auto h = f.Bound(1, 4);
    std::vector<GrowthRow> rows = {{2, "agent_warmup"}, {3, "agent_low_cap_bypass"}, {4, "agent_low_cap_bypass"}};
    for (int64_t c = 5; c <= 16; ++c) rows.push_back({c, "agent_no_quota"});
    rows.push_back({17, "agent_headroom_linear"});
    ExpectGrowth(f, rows, 0);
    EXPECT_EQ(h->Cap(), 17);
    f.agent->running = 1;  // headroom 4: 5 % of 40 is 2
    for (int i = 0; i < 23; ++i) f.Cycle();
    EXPECT_EQ(f.c.GlobalCap(), 40);
    ExpectGrowth(f, {{42, "agent_headroom_linear"}, {44, "agent_headroom_linear"}}, 0);
  }
  {
    // A bandwidth quota used at 0.5 (gap 0.48), two tasks, 30 workers running, pool sum 100:
    // the bypass up to 4 per task, then ceil(cap x 0.6 x 0.48) per cycle, at most 100 / 4.
    Fixture f;
    f.agent->poolCap = 100;
    f.agent->bwQuota = 1000;
    f.agent->running = 30;
    auto a = f.Bound(1, 15), b = f.Bound(2, 15);
    f.agent->bytes = 0;
    f.Cycle();  // warm-up: 1 -> 2 (the floor of two tasks)
    ASSERT_EQ(f.c.GlobalCap(), 2);
    std::vector<GrowthRow> rows;
    for (int64_t c = 3; c <= 8; ++c) rows.push_back({c, "agent_low_cap_bypass"});
    for (int64_t c : {11, 15, 20, 26, 34, 44, 57, 74, 96}) rows.push_back({c, "agent_scale_up"});
    rows.push_back({100, "agent_scale_up"});  // 96 + min(28, 25), held at the pool sum
    ExpectGrowth(f, rows, 1000);              // 500 B/s over 2 s
    EXPECT_EQ(a->Cap() + b->Cap(), 100);
  }
}

TEST(AgentControllerTest, QuotaDecreaseFloorsAndExemptions) {
  Fixture f;
  f.agent->poolCap = 8;
  f.agent->bwQuota = 1000;
  auto a = f.Bound(1), b = f.Bound(2), c = f.Bound(3);
  f.Cycle();  // warm-up
  for (int i = 0; i < 10; ++i) f.Cycle();
  EXPECT_EQ(f.c.GlobalCap(), 8);
  f.agent->bytes = 3000;  // 1500 B/s, smoothed to utilisation 1.05: inside the floor zone 24
  f.Cycle();
  EXPECT_EQ(f.log->Count("[FIX-16] floor_exempt globalCap=8 <= zone=24 bwUtil=1.05"), 1);
  EXPECT_EQ(f.c.GlobalCap(), 8);
  f.agent->bytes = 3000 + 10000;  // utilisation far above 2
  f.Cycle();
  EXPECT_EQ(f.log->Count("[FIX-18b] floor_exempt BLOCKED: globalCap=8 <= zone=24 but bwUtil=3.81"), 1);
  EXPECT_EQ(f.c.GlobalCap(), 12) << "a decrease never goes below 3 tasks x 4, even above the maximum";
  f.Cycle();
  EXPECT_EQ(f.log->Count("agent_adaptive: global_cap 8->12 reason=quota_exceeded"), 2)
      << "the next cycle cuts back to the maximum before it decides";
}

TEST(AgentControllerTest, CpuStopAndLoopLifecycle) {
  Fixture f;
  auto h = f.Bound(1);
  f.probe->cpu = 80;
  f.Cycle();
  f.Cycle();
  EXPECT_EQ(f.c.GlobalCap(), 1);
  EXPECT_NE(f.log->Count("reason=agent_cpu_stop"), 0);

  Fixture g;
  g.c.Stop();  // before Start: at once
  auto [ctx, cancel] = base::WithCancel(base::Background());
  g.c.Start(ctx);
  g.c.Start(ctx);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        int64_t id = t * 100 + i;
        auto hh = g.c.AllocateTask(id);
        auto task = std::make_shared<Task>(i % 4);
        g.c.BindTask(id, task, task);
        (void)hh->Cap();
        if (i % 2) g.c.UnregisterTask(id);
      }
    });
  }
  for (auto& t : ts) t.join();
  g.c.Stop();
  g.c.Stop();
  EXPECT_EQ(g.c.TaskCount(), 8 * 25);
  EXPECT_EQ(g.log->Count("Start() called"), 1);
}

}  // namespace
}  // namespace adaptive
