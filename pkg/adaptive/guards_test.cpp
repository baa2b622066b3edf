/*
 * Checks the decision chain and then each guard on hand-built contexts, with a fake clock where a
 * guard needs one. StubEffect replaces the effect tracker, so a test sets the verdict itself, and
 * Fixed replaces whole guards in the chain test. Many cases reuse one context or guard and change
 * a single field, so the values left by earlier lines are part of the later cases.
 */
#include <gtest/gtest.h>

#include <memory>

#include "lib/base/clock.h"
#include "pkg/adaptive/backoff_guards.h"
#include "pkg/adaptive/growth_guards.h"

namespace adaptive {
namespace {

using std::chrono::seconds;

// An effect tracker that answers as told and counts its questions.
class StubEffect : public EffectEvaluator {
 public:
  std::pair<bool, std::string> Evaluate(const base::Time&, const Snapshot&, double s) override {
    // Kept so that a test can see which signal a guard passed on.
    lastSignal = s;
    ++asked;
    return {allow, allow ? "effective" : "suppression_started"};
  }
  void RecordBackoff(const base::Time&, const std::string&, int64_t, int64_t, const Snapshot&) override {}
  void Reset() override {}
  bool allow = true;
  double lastSignal = 0;
  int asked = 0;
};

// A guard with a canned answer. Name and Source are set apart, so the chain test can tell which of
// them ends up in the decision.
class Fixed : public Guard {
 public:
  Fixed(Decision d, std::string name) : d_(std::move(d)), name_(std::move(name)) {}
  Decision Check(const GuardContext&) override { return d_; }
  std::string Name() const override { return name_; }

 private:
  Decision d_;
  std::string name_;
};

const base::Time kGuardsT0 = base::Time::Unix(1700000000, 0).UTC();

// A context at T0 plus the given offset with a concurrency of 10. The Last... times stay unset,
// meaning no earlier change or back-off, until a test fills them in.
GuardContext SinceT0(base::Duration sinceT0, double bwUtil = 0, double qpsUtil = 0) {
  GuardContext ctx;
  ctx.Now = kGuardsT0.Add(sinceT0);
  ctx.Snapshot.BWUtil = bwUtil;
  ctx.Snapshot.QPSUtil = qpsUtil;
  ctx.CurrentConcurrency = 10;
  return ctx;
}

TEST(DecisionChainTest, FirstTerminalDecisionWinsAndIsNamed) {
  // The Noop carries a reason and a source on purpose: the chain must drop both and end with an
  // empty reason.
  auto noop = std::make_shared<Fixed>(Decision{ActionNoop, 0, 0, "ignored", "X"}, "A");
  auto freeze = std::make_shared<Fixed>(Decision{ActionFreeze, 0, 0, "hold", ""}, "B");
  auto sourced = std::make_shared<Fixed>(Decision{ActionDecrease, 0.5, 0, "down", "Other"}, "C");
  EXPECT_EQ(DecisionChain({}).Evaluate({}).Action, ActionNoop);
  Decision none = DecisionChain({noop, noop}).Evaluate({});
  EXPECT_EQ(none.Action, ActionNoop);
  EXPECT_EQ(none.Reason, "");
  Decision d = DecisionChain({noop, freeze, sourced}).Evaluate({});
  EXPECT_EQ(d.Action, ActionFreeze);
  // The freeze came without a Source, so the chain fills in the guard's name; a Source already
  // set, as in the next case, stays.
  EXPECT_EQ(d.Source, "B");
  EXPECT_EQ(DecisionChain({sourced, freeze}).Evaluate({}).Source, "Other");
  EXPECT_EQ(String(ActionDecrease), "decrease");
  EXPECT_EQ(String(static_cast<Action>(9)), "unknown(9)");
  // The bounds are crossed, low 10 and high 3. 5 lies under the low bound and gives 10; 20 is not
  // under it but over the high one and gives 3.
  EXPECT_EQ(clampInt64(5, 10, 3), 10);
  EXPECT_EQ(clampFloat64(20, 10, 3), 3);
}

TEST(ThrottleGuardTest, RetryAfterSuppressesThenBacksOffThenCoolsDown) {
  base::FakeClock clock(kGuardsT0);
  Config cfg = DefaultConfig();
  ThrottleGuard g(cfg.Throttle, cfg.Quota, clock);
  g.RecordThrottle(seconds(5));
  clock.Advance(seconds(1));
  // This wait would end at 3 s, the first one at 5 s. The check at 4 s is still frozen, so a
  // shorter Retry-After does not cut a longer one short.
  g.RecordThrottle(seconds(2));
  for (int s : {1, 4}) {
    Decision d = g.Check(SinceT0(seconds(s)));
    EXPECT_EQ(d.Action, ActionFreeze) << s;
    EXPECT_EQ(d.Reason, "throttle_suppressed");
  }
  // The end of the wait no longer suppresses. Both events were kept through the freeze and are now
  // answered together, hence count=2.
  Decision d = g.Check(SinceT0(seconds(5)));
  EXPECT_EQ(d.Action, ActionDecrease);
  EXPECT_DOUBLE_EQ(d.Factor, 0.8);
  EXPECT_EQ(d.Reason, "throttle (count=2, factor=0.80)");
  g.Consume(kGuardsT0.Add(seconds(5)));
  EXPECT_EQ(g.LastTriggeredTime(), kGuardsT0.Add(seconds(5)));
  // Half a second after the back-off a new event meets the cooldown. The answer is a Noop with a
  // reason, not a freeze, so in a chain later guards would still be asked.
  GuardContext after = SinceT0(std::chrono::milliseconds(5500));
  after.LastThrottleBackoff = kGuardsT0.Add(seconds(5));
  g.RecordThrottle({});
  EXPECT_EQ(g.Check(after).Reason, "throttle_cooldown");
  EXPECT_EQ(g.Check(after).Action, ActionNoop);

  // A tracker that never saw an event drains 0 and keeps a zero trigger time.
  ThrottleTracker idle;
  EXPECT_EQ(idle.Drain(kGuardsT0), 0);
  EXPECT_TRUE(idle.lastTriggered().IsZero());
}

TEST(ThrottleGuardTest, FactorsByCountAndUtilisation) {
  struct Case {
    int events;
    double util;
    double want;
  };
  // The expected factor is the smaller of the count's tier and 0.98 / utilisation. One event at
  // 1.2 gives 0.98 / 1.2 = 0.817, below the tier's 0.9; at 0.5 the quotient is 1.96 and the tier
  // holds.
  const Case cases[] = {{1, 0, 0.9}, {2, 0, 0.8}, {3, 0, 0.8}, {4, 0, 0.6}, {9, 0, 0.6}, {1, 1.2, 0.98 / 1.2},
                        {3, 1.5, 0.98 / 1.5}, {1, 0.5, 0.9}};
  Config cfg = DefaultConfig();
  std::reverse(cfg.Quota.ThrottleTiers.begin(), cfg.Quota.ThrottleTiers.end());  // order does not matter
  for (const Case& c : cases) {
    // A new guard per case, because events add up within one guard.
    base::FakeClock clock(kGuardsT0);
    ThrottleGuard g(cfg.Throttle, cfg.Quota, clock);
    for (int i = 0; i < c.events; ++i) g.RecordThrottle({});
    Decision d = g.Check(SinceT0(seconds(1), c.util));
    EXPECT_NEAR(d.Factor, c.want, 1e-9) << c.events << " events at " << c.util;
  }
}

TEST(BackoffGuardsTest, CpuQuotaAndNetworkCases) {
  Config cfg = DefaultConfig();
  auto effect = std::make_shared<StubEffect>();
  CPUGuard cpu(cfg.CPU, effect);
  GuardContext ctx = SinceT0(seconds(10));
  ctx.Snapshot.CPU = 85;
  EXPECT_EQ(cpu.Check(ctx).Action, ActionNoop) << "exactly at BackoffStop";
  ctx.Snapshot.CPU = 90;
  Decision d = cpu.Check(ctx);
  EXPECT_EQ(d.Reason, "cpu_high (cpu=90.00%, effect=effective)");
  EXPECT_DOUBLE_EQ(d.Factor, 0.8);
  // The CPU load is passed on as a fraction: 90 percent becomes 0.9.
  EXPECT_DOUBLE_EQ(effect->lastSignal, 0.9);
  effect->allow = false;
  EXPECT_EQ(cpu.Check(ctx).Reason, "cpu_backoff_suppressed: suppression_started");
  // The quota and network guards below share this stub, so it must allow again.
  effect->allow = true;

  base::FakeClock clock(kGuardsT0);
  auto throttle = NewThrottleGuard(cfg.Throttle, cfg.Quota, clock);
  // Reversed tiers show that the guard does not rely on the configured order.
  std::reverse(cfg.Quota.Tiers.begin(), cfg.Quota.Tiers.end());
  QuotaGuard quota(cfg.Quota, effect);
  quota.SetThrottleGuard(throttle);
  EXPECT_EQ(quota.Check(SinceT0(seconds(10), 1.01, 0.5)).Action, ActionNoop) << "inside the dead band";
  struct Case {
    double util;
    double want;
  };
  for (Case c : {Case{1.05, 0.97}, Case{1.1, 0.9}, Case{1.3, 0.8}, Case{2.5, 0.6}}) {
    // The load sits on the QPS side with bandwidth at 0, so the guard must react to the higher of
    // the two.
    Decision q = quota.Check(SinceT0(seconds(10), 0, c.util));
    EXPECT_EQ(q.Action, ActionDecrease) << c.util;
    EXPECT_DOUBLE_EQ(q.Factor, c.want) << c.util;
  }
  throttle->RecordThrottle({});
  // The throttle back-off at 8 s is 2 s old when the quota is checked at 10 s, so the quota guard
  // steps aside rather than cut twice for one overload.
  throttle->Consume(kGuardsT0.Add(seconds(8)));
  Decision passed = quota.Check(SinceT0(seconds(10), 1.05));
  EXPECT_EQ(passed.Action, ActionNoop);
  EXPECT_EQ(passed.Reason, "quota_suppressed_after_throttle");
  GuardContext heavy = SinceT0(seconds(13), 1.5);
  heavy.LastQuotaBackoff = kGuardsT0.Add(seconds(10));
  Decision h = quota.Check(heavy);
  EXPECT_DOUBLE_EQ(h.Factor, 0.8) << "a heavy overload is not held by the cooldown";
  EXPECT_EQ(h.Reason, "quota_exceeded (max_util=1.50, effect=effective)");
  // Same times as the heavy case: the last quota back-off is 3 s old in both, and only the
  // utilisation differs, 1.08 against 1.5.
  GuardContext mild = SinceT0(seconds(13), 1.08);
  mild.LastQuotaBackoff = kGuardsT0.Add(seconds(10));
  EXPECT_EQ(quota.Check(mild).Action, ActionNoop);

  QuotaGuardConfig low = cfg.Quota;
  // A utilisation of 1.0 is above 0.5, so taking the dead band literally would cause a back-off
  // here.
  low.Deadband = 0.5;
  EXPECT_EQ(QuotaGuard(low, effect).Check(SinceT0(seconds(1), 1.0)).Action, ActionNoop)
      << "a dead band below the cutoff acts as the cutoff";

  NetworkGuard net(cfg.Network, effect);
  GuardContext n = SinceT0(seconds(20));
  n.Snapshot.NetworkAction = {NetworkActionDecrease, 0.7, "rtt_spike", true};
  Decision nd = net.Check(n);
  EXPECT_EQ(nd.Reason, "network_congestion (rtt_spike)");
  EXPECT_DOUBLE_EQ(nd.Factor, 0.7);
  // The recommendation is still a decrease by 0.7, but one worker cannot be reduced further.
  n.CurrentConcurrency = 1;
  EXPECT_EQ(net.Check(n).Reason, "network_at_minimum");
  n.CurrentConcurrency = 10;
  // Only the action changes from here on. A recommendation to grow is not this guard's business,
  // so it stays silent.
  n.Snapshot.NetworkAction.Action = NetworkActionIncrease;
  EXPECT_EQ(net.Check(n).Action, ActionNoop);
  n.Snapshot.NetworkAction.Action = NetworkActionFreeze;
  EXPECT_EQ(net.Check(n).Reason, "network_freeze");
  // The back-off is 4 s old, and the cooldown silences even the freeze that was answered a line
  // earlier.
  n.LastNetworkBackoff = kGuardsT0.Add(seconds(16));
  EXPECT_EQ(net.Check(n).Action, ActionNoop) << "inside the network cooldown";
}

TEST(GrowthGuardsTest, CooldownAndWindup) {
  Config cfg = DefaultConfig();
  CooldownGuard cool(cfg.Cooldown);
  EXPECT_EQ(cool.Check(SinceT0(seconds(1))).Action, ActionNoop);
  GuardContext c = SinceT0(seconds(1));
  c.LastAdjust = kGuardsT0.Add(std::chrono::milliseconds(500));
  EXPECT_EQ(cool.Check(c).Reason, "cooldown");
  c.LastAdjust = kGuardsT0;
  EXPECT_EQ(cool.Check(c).Action, ActionNoop) << "exactly at the cooldown's end";

  WindupGuard windup(cfg.Windup);
  // A bandwidth utilisation of 0.05 stays under the 0.1 that would exempt the pool from the windup
  // freeze.
  GuardContext w = SinceT0(seconds(1), 0.05);
  w.CurrentConcurrency = 20;
  w.Snapshot.Running = 5;
  EXPECT_EQ(windup.Check(w).Action, ActionNoop) << "after a decrease";
  w.LastAdjustIncrease = true;
  EXPECT_EQ(windup.Check(w).Reason, "windup: concurrency 20 >> running 5 (threshold 15, ratio 3.0)");
  w.Snapshot.QPS = 12;
  EXPECT_EQ(windup.Check(w).Reason, "windup_exempt: concurrency 20 >> running 5 but QPS=12 (throughput active)");
  // QPS must go back to 0, since its exemption is tested before the one for bandwidth.
  w.Snapshot.QPS = 0;
  w.Snapshot.BWUtil = 0.4;
  EXPECT_EQ(windup.Check(w).Action, ActionNoop);
  // With 2 running the threshold is 2 * 3 = 6 and 20 exceeds it, and neither exemption applies, so
  // the silence can only come from the minimum of running workers.
  w.Snapshot.Running = 2;
  w.Snapshot.BWUtil = 0;
  EXPECT_EQ(windup.Check(w).Action, ActionNoop) << "too few running";
}

TEST(GrowthGuardsTest, ScaleUpWorkedExamples) {
  struct Case {
    const char* name;
    int64_t conc;
    double bwUtil;
    int backoffAgoS;  // 0: never
    int64_t running;
    int64_t want;
    const char* reason;
  };
  // In the boost pair only the back-off 25 s ago differs, and it lifts the cap from 7 to 9. In the
  // band-edge case at 0.97 a back-off cannot help: the gap itself allows just 1. The last two rows
  // lie on either side of 50 * 0.9 = 45 running.
  const Case cases[] = {
      {"accelerated", 40, 0.3, 0, 0, 20, "accelerated_increase"},
      {"near target", 100, 0.9, 0, 0, 5, "increase"},
      {"steady lock", 200, 0.85, 0, 0, 10, "steady_lock"},
      {"above steady band", 100, 0.97, 30, 0, 1, "increase"},
      {"no boost", 30, 0.52, 0, 0, 7, "increase"},
      {"boost after back-off", 30, 0.52, 25, 0, 9, "increase"},
      {"gap zero with headroom", 50, 1.2, 0, 40, 1, "gap_zero_but_headroom"},
      {"gap zero", 50, 1.2, 0, 46, 0, "gap_leq_zero"},
  };
  Config cfg = DefaultConfig();
  std::reverse(cfg.Quota.BoostTiers.begin(), cfg.Quota.BoostTiers.end());
  ScaleUpGuard g(cfg.ScaleUp, cfg.Quota, cfg.CPU);
  for (const Case& c : cases) {
    GuardContext ctx = SinceT0(seconds(100), c.bwUtil);
    ctx.CurrentConcurrency = c.conc;
    // Any positive quota does; the utilisation is given directly and is not computed from it.
    ctx.Snapshot.BWQuota = 1 << 20;
    ctx.Snapshot.CPU = 50;
    ctx.Snapshot.Running = c.running;
    if (c.backoffAgoS > 0) ctx.LastBackoff = ctx.Now.Add(-seconds(c.backoffAgoS));
    Decision d = g.Check(ctx);
    EXPECT_EQ(d.Step, c.want) << c.name;
    EXPECT_EQ(d.Reason, c.reason) << c.name;
    EXPECT_EQ(d.Action, c.want > 0 ? ActionIncrease : ActionNoop) << c.name;
  }
  GuardContext hot = SinceT0(seconds(1));
  hot.Snapshot.CPU = 75;
  hot.Snapshot.BWQuota = 1;
  EXPECT_EQ(g.Check(hot).Reason, "cpu_stop");
  GuardContext free = SinceT0(seconds(1));
  EXPECT_EQ(g.Check(free).Reason, "no_quota");
  EXPECT_EQ(g.Check(free).Step, 1);
  // Bandwidth at 0.2 alone would speed growth up; QPS at 0.9 limits the step to 5, the same as in
  // the near-target case.
  GuardContext both = SinceT0(seconds(1), 0.2, 0.9);
  both.CurrentConcurrency = 100;
  both.Snapshot.BWQuota = both.Snapshot.QPSQuota = 10;
  Decision b = g.Check(both);
  EXPECT_EQ(b.Step, 5) << "the tighter quota sets the gap, the busier one the band";
  ScaleUpConfig noDiv = cfg.ScaleUp;
  // Without a divisor the cap falls to MinStep, so the wide gap at 0.6 still adds just 1.
  noDiv.StepMaxDivisor = 0;
  GuardContext cap = SinceT0(seconds(1), 0.6);
  cap.CurrentConcurrency = 100;
  cap.Snapshot.BWQuota = 10;
  EXPECT_EQ(ScaleUpGuard(noDiv, cfg.Quota, cfg.CPU).Check(cap).Step, 1);
}

}  // namespace
}  // namespace adaptive
