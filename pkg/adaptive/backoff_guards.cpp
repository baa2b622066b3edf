/*
 * Turns throttle responses, CPU load, quota utilisation and network signals into decisions to cut
 * concurrency, freeze it or leave it alone. Each Check reads the snapshot and last-backoff times
 * in its GuardContext and returns a Decision without resizing anything itself. The CPU, quota and
 * network guards ask an EffectEvaluator before a decrease, and its refusal becomes a freeze.
 * Throttles instead accumulate in a tracker through RecordThrottle, and the quota guard can
 * consult the throttle guard so that both do not cut for the same overload.
 */
#include "pkg/adaptive/backoff_guards.h"

#include <algorithm>

#include "lib/base/fmt.h"

namespace adaptive {

// Each call counts, even with a zero or negative retryAfter, but the deadline only moves later:
// with until_ at 10 s, a 3 s hint arriving at 2 s ends at 5 s and changes nothing.
void ThrottleTracker::Record(const base::Time& now, base::Duration retryAfter) {
  ++count_;
  if (retryAfter > base::Duration(0)) {
    base::Time end = now.Add(retryAfter);
    if (end.After(until_)) until_ = end;
  }
}

// An empty drain leaves lastTriggered_ alone, so that time marks the last drain that found
// throttles.
int64_t ThrottleTracker::Drain(const base::Time& now) {
  int64_t n = count_;
  if (n > 0) {
    count_ = 0;
    lastTriggered_ = now;
  }
  return n;
}

ThrottleGuard::ThrottleGuard(ThrottleGuardConfig cfg, QuotaGuardConfig quotaCfg, const base::Clock& clock)
    : cfg_(cfg), quotaCfg_(std::move(quotaCfg)), clock_(clock) {
  // Descending order matters: factor() stops at the first tier reached, which must be the highest
  // one.
  std::sort(quotaCfg_.ThrottleTiers.begin(), quotaCfg_.ThrottleTiers.end(),
            [](const throttleTier& a, const throttleTier& b) { return a.Count > b.Count; });
}

void ThrottleGuard::RecordThrottle(base::Duration retryAfter) { tracker_.Record(clock_.Now(), retryAfter); }

double ThrottleGuard::factor(int64_t count, const Snapshot& snap) const {
  double f = quotaCfg_.BackoffFactorMedium;
  for (const throttleTier& t : quotaCfg_.ThrottleTiers) {
    if (count >= t.Count) {
      f = t.Factor;
      break;
    }
  }
  const double m = std::max(snap.BWUtil, snap.QPSUtil);
  // The deeper cut wins: with a target of 0.9 and utilisation 1.5, 0.9 / 1.5 = 0.6 replaces a tier
  // factor of 0.8. The m > 0 test avoids dividing by zero when no utilisation is measured.
  if (m > 0) f = std::min(f, cfg_.IncreaseTargetUtil / m);
  return clampFloat64(f, quotaCfg_.BackoffFactorPanic, quotaCfg_.BackoffFactorCap);
}

Decision ThrottleGuard::Check(const GuardContext& ctx) {
  if (tracker_.IsSuppressed(ctx.Now)) return {ActionFreeze, 0, 0, "throttle_suppressed", Name()};
  if (Within(ctx.Now, ctx.LastThrottleBackoff, cfg_.Cooldown)) return {ActionNoop, 0, 0, "throttle_cooldown", Name()};
  // Reading does not clear the count; until Drain runs, later checks see the same throttles again.
  const int64_t count = tracker_.count();
  if (count == 0) return {};
  const double f = factor(count, ctx.Snapshot);
  return {ActionDecrease, f, 0, base::Sprintf("throttle (count=%d, factor=%.2f)", count, f), Name()};
}

Decision CPUGuard::Check(const GuardContext& ctx) {
  const double cpu = ctx.Snapshot.CPU;
  if (cpu <= cfg_.BackoffStop) return {};
  // CPU is a percentage, while the evaluator is given a ratio here as in the quota guard: 85
  // becomes 0.85.
  auto [allowed, why] = effect_->Evaluate(ctx.Now, ctx.Snapshot, cpu / 100);
  if (allowed) {
    return {ActionDecrease, cfg_.BackoffFactor, 0, base::Sprintf("cpu_high (cpu=%.2f%%, effect=%s)", cpu, why),
            Name()};
  }
  return {ActionFreeze, 0, 0, "cpu_backoff_suppressed: " + why, Name()};
}

QuotaGuard::QuotaGuard(QuotaGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect)
    : cfg_(std::move(cfg)), effect_(std::move(effect)) {
  std::sort(cfg_.Tiers.begin(), cfg_.Tiers.end(),
            [](const backoffTier& a, const backoffTier& b) { return a.Threshold > b.Threshold; });
  // Keeps the deadband from lying below the cutoff.
  if (cfg_.Deadband < cfg_.ThrottleUtilCutoff) cfg_.Deadband = cfg_.ThrottleUtilCutoff;
}

Decision QuotaGuard::Check(const GuardContext& ctx) {
  const Snapshot& s = ctx.Snapshot;
  if (s.BWUtil <= cfg_.ThrottleUtilCutoff && s.QPSUtil <= cfg_.ThrottleUtilCutoff) return {};
  const double m = std::max(s.BWUtil, s.QPSUtil);
  if (m <= cfg_.Deadband) return {};
  if (throttleGuard_ && m < cfg_.OverloadMild &&
      Within(ctx.Now, throttleGuard_->LastTriggeredTime(), cfg_.ThrottleSuppressWindow)) {
    return {ActionNoop, 0, 0, "quota_suppressed_after_throttle", ""};
  }
  // Utilisation above OverloadMild overrides the cooldown, so a heavy overload can be cut again at
  // once; at exactly OverloadMild the cooldown still holds.
  if (Within(ctx.Now, ctx.LastQuotaBackoff, cfg_.BackoffCooldown) && m <= cfg_.OverloadMild) return {};
  auto [allowed, why] = effect_->Evaluate(ctx.Now, s, m);
  if (!allowed) return {ActionFreeze, 0, 0, "quota_backoff_suppressed: " + why, Name()};
  double f = cfg_.BackoffFactorMedium;
  for (const backoffTier& t : cfg_.Tiers) {
    if (m >= t.Threshold) {
      f = t.Factor;
      break;
    }
  }
  return {ActionDecrease, f, 0, base::Sprintf("quota_exceeded (max_util=%.2f, effect=%s)", m, why), Name()};
}

Decision NetworkGuard::Check(const GuardContext& ctx) {
  // One worker is the least to keep, so there is nothing to cut.
  if (ctx.CurrentConcurrency < 2) return {ActionNoop, 0, 0, "network_at_minimum", ""};
  // Tested before the action, so the cooldown also holds back a network freeze.
  if (Within(ctx.Now, ctx.LastNetworkBackoff, cfg_.BackoffCooldown)) return {};
  const AdjustAction& net = ctx.Snapshot.NetworkAction;
  if (net.Action == NetworkActionFreeze) return {ActionFreeze, 0, 0, "network_freeze", Name()};
  if (net.Action != NetworkActionDecrease) return {};
  auto [allowed, why] = effect_->Evaluate(ctx.Now, ctx.Snapshot, 1.0);
  if (allowed) return {ActionDecrease, net.Factor, 0, "network_congestion (" + net.Reason + ")", Name()};
  return {ActionFreeze, 0, 0, "network_backoff_suppressed: " + why, Name()};
}

std::shared_ptr<ThrottleGuard> NewThrottleGuard(ThrottleGuardConfig cfg, QuotaGuardConfig quotaCfg,
                                                const base::Clock& clock) {
  return std::make_shared<ThrottleGuard>(cfg, std::move(quotaCfg), clock);
}
std::shared_ptr<CPUGuard> NewCPUGuard(CPUGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect) {
  return std::make_shared<CPUGuard>(cfg, std::move(effect));
}
std::shared_ptr<QuotaGuard> NewQuotaGuard(QuotaGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect) {
  return std::make_shared<QuotaGuard>(std::move(cfg), std::move(effect));
}
std::shared_ptr<NetworkGuard> NewNetworkGuard(NetworkGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect) {
  return std::make_shared<NetworkGuard>(cfg, std::move(effect));
}

}  // namespace adaptive
