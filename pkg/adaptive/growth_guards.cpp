/*
 * Decides whether the concurrency may grow and by how much. CooldownGuard and WindupGuard either
 * freeze it or stay silent; ScaleUpGuard turns the distance to the utilisation target into a step
 * and then caps that step. A Noop lets a decision chain go on to its next guard, so a reason given
 * with one holds nothing back. Check reads the context and the configuration and changes neither.
 */
#include "pkg/adaptive/growth_guards.h"

#include <algorithm>
#include <cmath>

#include "lib/base/fmt.h"

namespace adaptive {

namespace {

// Bandwidth utilisation above which a wound-up pool still counts as moving data.
constexpr double kWindupBwActive = 0.1;

// The whole part (toward zero) of the larger of minStep and conc / divisor.
int64_t StepLimit(int64_t minStep, double conc, double divisor) {
  return static_cast<int64_t>(std::max(static_cast<double>(minStep), conc / divisor));
}

}  // namespace

Decision CooldownGuard::Check(const GuardContext& ctx) {
  if (Within(ctx.Now, ctx.LastAdjust, cooldown_)) return {ActionFreeze, 0, 0, "cooldown", Name()};
  return {};
}

Decision WindupGuard::Check(const GuardContext& ctx) {
  const Snapshot& s = ctx.Snapshot;
  const double threshold = static_cast<double>(s.Running) * cfg_.Ratio;
  // With Ratio 3 and 5 running the threshold is 15: a concurrency of 20 exceeds it, 15 does not.
  // Without the minimum, 0 running would give a threshold of 0, which any positive concurrency
  // exceeds.
  if (s.Running < cfg_.CheckMinRunning || !ctx.LastAdjustIncrease ||
      !(static_cast<double>(ctx.CurrentConcurrency) > threshold)) {
    return {};
  }
  if (cfg_.ThroughputExempt && s.QPS > 0) {
    return {ActionNoop, 0, 0,
            base::Sprintf("windup_exempt: concurrency %d >> running %d but QPS=%.0f (throughput active)",
                          ctx.CurrentConcurrency, s.Running, s.QPS),
            ""};
  }
  if (cfg_.ThroughputExempt && s.BWUtil > kWindupBwActive) {
    return {ActionNoop, 0, 0,
            base::Sprintf("windup_bw_exempt: concurrency %d >> running %d but BWUtil=%.2f (bandwidth active)",
                          ctx.CurrentConcurrency, s.Running, s.BWUtil),
            ""};
  }
  return {ActionFreeze, 0, 0,
          base::Sprintf("windup: concurrency %d >> running %d (threshold %.0f, ratio %.1f)", ctx.CurrentConcurrency,
                        s.Running, threshold, cfg_.Ratio),
          Name()};
}

ScaleUpGuard::ScaleUpGuard(ScaleUpConfig cfg, QuotaGuardConfig quotaCfg, CPUGuardConfig cpuCfg)
    : cfg_(cfg), quotaCfg_(std::move(quotaCfg)), cpuCfg_(cpuCfg) {
  // step() stops at the first tier whose GapMin is met, so the largest must come first, whatever
  // the order in the configuration.
  std::sort(quotaCfg_.BoostTiers.begin(), quotaCfg_.BoostTiers.end(),
            [](const boostTier& a, const boostTier& b) { return a.GapMin > b.GapMin; });
}

std::pair<int64_t, std::string> ScaleUpGuard::step(const GuardContext& ctx) const {
  const Snapshot& s = ctx.Snapshot;
  const double conc = static_cast<double>(ctx.CurrentConcurrency);
  if (s.CPU >= cpuCfg_.IncreaseStop) return {0, "cpu_stop"};
  if (s.BWQuota == 0 && s.QPSQuota == 0) return {cfg_.MinStep, "no_quota"};
  // gap keeps the smallest distance to the target and m the highest utilisation, over the quotas
  // that are set. With 0.2 and 0.9 both values come from the 0.9.
  double gap = 1, m = 0;
  if (s.BWQuota > 0) {
    gap = std::min(1.0, cfg_.IncreaseTargetUtil - s.BWUtil);
    m = s.BWUtil;
  }
  if (s.QPSQuota > 0) {
    gap = std::min(gap, cfg_.IncreaseTargetUtil - s.QPSUtil);
    m = std::max(m, s.QPSUtil);
  }
  gap = clampFloat64(gap, 0, 1);
  // Reached when a quota is negative and none is positive: the zero test above lets it through and
  // both blocks skip it. It grows by MinStep, as with no quota.
  if (s.BWQuota <= 0 && s.QPSQuota <= 0) return {cfg_.MinStep, "no_quota_logic_error"};
  if (gap == 0) {
    // At 50 allowed, 50 * 0.9 = 45: with 40 running a tenth or more is unused and MinStep is
    // granted, with 46 running nothing is.
    if (s.Running > 0 && conc * 0.9 > static_cast<double>(s.Running)) return {cfg_.MinStep, "gap_zero_but_headroom"};
    return {0, "gap_leq_zero"};
  }
  const bool accelerate = m < cfg_.AccelerateUtilThreshold;
  const double factor = accelerate ? cfg_.AccelerateIncreaseFactor : cfg_.IncreaseFactor;
  // Rounding up keeps small pools growing: 10 * 0.1 * 0.2 = 0.2 becomes 1, where truncation would
  // give 0.
  int64_t step = std::max(static_cast<int64_t>(std::ceil(conc * factor * gap)), cfg_.MinStep);
  // Without a positive divisor the cap is MinStep itself; the test also keeps StepLimit from
  // dividing by 0.
  int64_t maxStep = cfg_.StepMaxDivisor > 0 ? StepLimit(cfg_.MinStep, conc, cfg_.StepMaxDivisor) : cfg_.MinStep;
  std::string reason = "increase";
  if (accelerate && cfg_.AccelerateStepMaxDivisor > 0) {
    int64_t a = StepLimit(cfg_.MinStep, conc, cfg_.AccelerateStepMaxDivisor);
    if (maxStep < a) {
      maxStep = a;
      reason = "accelerated_increase";
    }
  }
  if (m >= cfg_.SteadyUtilMin && m <= cfg_.SteadyUtilMax) {
    int64_t steady = cfg_.SteadyStepDivisor > 0 ? StepLimit(cfg_.MinStep, conc, cfg_.SteadyStepDivisor) : cfg_.MinStep;
    maxStep = std::min(maxStep, steady);
    // The reason changes only if the cap really cuts step, whichever divisor set that cap.
    if (maxStep < step) reason = "steady_lock";
  }
  // Comes after the steady cap and may lift it again. Only the cap rises, never step, so a small
  // gap still means slow growth. A zero LastBackoff means there was none to recover from.
  if (!ctx.LastBackoff.IsZero() && ctx.Now.Sub(ctx.LastBackoff) >= quotaCfg_.RecoverBoostAfter) {
    for (const boostTier& t : quotaCfg_.BoostTiers) {
      if (gap >= t.GapMin) {
        if (t.Divisor > 0) maxStep = std::max(maxStep, static_cast<int64_t>(conc / t.Divisor));
        // The first tier that fits ends the search even if its Divisor is 0 and it lifts nothing.
        break;
      }
    }
  }
  return {std::min(step, maxStep), reason};
}

Decision ScaleUpGuard::Check(const GuardContext& ctx) {
  auto [n, reason] = step(ctx);
  if (n <= 0) return {ActionNoop, 0, 0, reason, ""};
  return {ActionIncrease, 0, n, reason, Name()};
}

std::shared_ptr<CooldownGuard> NewCooldownGuard(base::Duration cooldown) {
  return std::make_shared<CooldownGuard>(cooldown);
}
std::shared_ptr<WindupGuard> NewWindupGuard(WindupConfig cfg) { return std::make_shared<WindupGuard>(cfg); }
std::shared_ptr<ScaleUpGuard> NewScaleUpGuard(ScaleUpConfig cfg, QuotaGuardConfig quotaCfg, CPUGuardConfig cpuCfg) {
  return std::make_shared<ScaleUpGuard>(cfg, std::move(quotaCfg), cpuCfg);
}

}  // namespace adaptive
