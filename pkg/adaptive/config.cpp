/*
 * Builds the default settings and checks a record before use. The scalar defaults come from the
 * member initialisers, while the tier lists are filled in here, so a plain Config{} has empty
 * lists. Validate tests its rules in a fixed order and returns at the first that fails.
 */
#include "pkg/adaptive/config.h"

#include "lib/base/fmt.h"

namespace adaptive {

Config DefaultConfig() {
  Config c;
  // Listed from the largest threshold, count or gap down.
  c.Quota.Tiers = {{2.0, 0.6}, {1.3, 0.8}, {1.1, 0.9}, {1.02, 0.97}};
  c.Quota.ThrottleTiers = {{4, 0.6}, {2, 0.8}};
  c.Quota.BoostTiers = {{0.3, 2.0}, {0.15, 3.0}};
  return c;
}

base::Error Config::Validate() const {
  if (MinConcurrency <= 0) return base::New(base::Sprintf("adaptive: MinConcurrency must be > 0, got %d", MinConcurrency));
  if (Interval <= base::Duration(0)) {
    return base::New(base::Sprintf("adaptive: Interval must be > 0, got %v", Interval.String()));
  }
  if (Cooldown < base::Duration(0)) {
    return base::New(base::Sprintf("adaptive: Cooldown must be >= 0, got %v", Cooldown.String()));
  }
  // The negated form also rejects NaN, for which both comparisons are false; EmaAlpha <= 0 ||
  // EmaAlpha >= 1 would let it pass.
  if (!(Smoothing.EmaAlpha > 0 && Smoothing.EmaAlpha < 1)) {
    return base::New(base::Sprintf("adaptive: EmaAlpha must be in (0, 1), got %f", Smoothing.EmaAlpha));
  }
  // 0 is allowed here because the collector then uses EmaAlpha for falls too.
  if (!(Smoothing.EmaAlphaDown >= 0 && Smoothing.EmaAlphaDown < 1)) {
    return base::New(base::Sprintf("adaptive: EmaAlphaDown must be in [0, 1), got %f", Smoothing.EmaAlphaDown));
  }
  if (!(Quota.Deadband >= Quota.ThrottleUtilCutoff)) {
    return base::New(base::Sprintf("adaptive: Quota.Deadband (%f) must be >= Quota.ThrottleUtilCutoff (%f)",
                                   Quota.Deadband, Quota.ThrottleUtilCutoff));
  }
  if (!(CPU.BackoffStop > 0 && CPU.BackoffStop <= 100)) {
    return base::New(base::Sprintf("adaptive: CPU.BackoffStop must be in (0, 100], got %f", CPU.BackoffStop));
  }
  if (!(CPU.IncreaseStop > 0 && CPU.IncreaseStop <= 100)) {
    return base::New(base::Sprintf("adaptive: CPU.IncreaseStop must be in (0, 100], got %f", CPU.IncreaseStop));
  }
  if (ScaleUp.MinStep <= 0) {
    return base::New(base::Sprintf("adaptive: ScaleUp.MinStep must be > 0, got %d", ScaleUp.MinStep));
  }
  return {};
}

}  // namespace adaptive
