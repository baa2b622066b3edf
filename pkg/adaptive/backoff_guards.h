// The guards that back off: ThrottleGuard (the store refused requests as too many, with its
// ThrottleTracker), CPUGuard, QuotaGuard and NetworkGuard, sized by the tier tables of the
// configuration. No locks: used under the owning controller's mutex only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/clock.h"
#include "lib/base/time.h"
#include "pkg/adaptive/config.h"
#include "pkg/adaptive/decision.h"
#include "pkg/adaptive/effect_tracker.h"

namespace adaptive {

class ThrottleTracker {
 public:
  // One event; the longest Retry-After period wins.
  void Record(const base::Time& now, base::Duration retryAfter);
  bool IsSuppressed(const base::Time& now) const { return now.Before(until_); }
  // The events counted so far; a non-zero count is cleared and stamps lastTriggered.
  int64_t Drain(const base::Time& now);
  int64_t count() const { return count_; }
  const base::Time& lastTriggered() const { return lastTriggered_; }

 private:
  int64_t count_ = 0;
  base::Time until_;
  base::Time lastTriggered_;
};

class ThrottleGuard final : public Guard {
 public:
  ThrottleGuard(ThrottleGuardConfig cfg, QuotaGuardConfig quotaCfg, const base::Clock& clock = base::SystemClock());
  Decision Check(const GuardContext& ctx) override;
  std::string Name() const override { return "ThrottleGuard"; }

  // One throttling error at the clock's current time, with the store's Retry-After (0: none).
  void RecordThrottle(base::Duration retryAfter);
  // Drains the tracker after an applied throttle decrease.
  void Consume(const base::Time& now) { tracker_.Drain(now); }
  base::Time LastTriggeredTime() const { return tracker_.lastTriggered(); }

 private:
  double factor(int64_t count, const Snapshot& snap) const;

  ThrottleTracker tracker_;
  ThrottleGuardConfig cfg_;
  QuotaGuardConfig quotaCfg_;  // ThrottleTiers sorted by Count, largest first
  const base::Clock& clock_;
};

class CPUGuard final : public Guard {
 public:
  CPUGuard(CPUGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect) : cfg_(cfg), effect_(std::move(effect)) {}
  Decision Check(const GuardContext& ctx) override;
  std::string Name() const override { return "CPUGuard"; }

 private:
  CPUGuardConfig cfg_;
  std::shared_ptr<EffectEvaluator> effect_;
};

class QuotaGuard final : public Guard {
 public:
  // A Deadband below ThrottleUtilCutoff is raised to it.
  QuotaGuard(QuotaGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect);
  Decision Check(const GuardContext& ctx) override;
  std::string Name() const override { return "QuotaGuard"; }
  // The chain's throttle guard, which a mild overload leaves to settle after it acted.
  void SetThrottleGuard(std::shared_ptr<ThrottleGuard> tg) { throttleGuard_ = std::move(tg); }

 private:
  QuotaGuardConfig cfg_;  // Tiers sorted by Threshold, largest first
  std::shared_ptr<EffectEvaluator> effect_;
  std::shared_ptr<ThrottleGuard> throttleGuard_;
};

class NetworkGuard final : public Guard {
 public:
  NetworkGuard(NetworkGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect)
      : cfg_(cfg), effect_(std::move(effect)) {}
  Decision Check(const GuardContext& ctx) override;
  std::string Name() const override { return "NetworkGuard"; }

 private:
  NetworkGuardConfig cfg_;
  std::shared_ptr<EffectEvaluator> effect_;
};

std::shared_ptr<ThrottleGuard> NewThrottleGuard(ThrottleGuardConfig cfg, QuotaGuardConfig quotaCfg,
                                                const base::Clock& clock = base::SystemClock());
std::shared_ptr<CPUGuard> NewCPUGuard(CPUGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect);
std::shared_ptr<QuotaGuard> NewQuotaGuard(QuotaGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect);
std::shared_ptr<NetworkGuard> NewNetworkGuard(NetworkGuardConfig cfg, std::shared_ptr<EffectEvaluator> effect);

}  // namespace adaptive
