/*
 * Checks that default records share no tier storage and that validation names the first broken
 * rule with its exact text. The cases start from a fresh default record and change only what they
 * test, so one case cannot affect another.
 */
#include "pkg/adaptive/config.h"

#include <gtest/gtest.h>

namespace adaptive {
namespace {

TEST(ConfigTest, DefaultsOwnTheirTierLists) {
  Config a = DefaultConfig(), b = DefaultConfig();
  ASSERT_EQ(a.Quota.Tiers.size(), 4u);
  EXPECT_EQ(a.Quota.Tiers[3].Threshold, 1.02);
  EXPECT_EQ(a.Quota.ThrottleTiers[0].Count, 4);
  EXPECT_EQ(a.Quota.BoostTiers[1].Divisor, 3.0);
  // Changes one element and empties one list in a; b would show either if the lists were shared.
  a.Quota.Tiers[0].Factor = 0.1;
  a.Quota.BoostTiers.clear();
  EXPECT_EQ(b.Quota.Tiers[0].Factor, 0.6);
  EXPECT_EQ(b.Quota.BoostTiers.size(), 2u);
  EXPECT_FALSE(b.Validate());
}

TEST(ConfigTest, ValidateReportsTheFirstBrokenRule) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(Config&);
    const char* want;  // empty: valid
  };
  // The first case breaks two rules to fix their order: the concurrency message must win. Boundary
  // values stand beside failing ones, such as a BackoffStop of 100 and 100.5. The texts depend on
  // the formatting, where %f prints six decimals, so 0.9 appears as 0.900000.
  const Case cases[] = {
      {"both min and interval", [](Config& c) { c.MinConcurrency = 0; c.Interval = base::Duration(0); },
       "adaptive: MinConcurrency must be > 0, got 0"},
      {"interval", [](Config& c) { c.Interval = base::Duration(0); }, "adaptive: Interval must be > 0, got 0s"},
      {"cooldown", [](Config& c) { c.Cooldown = -std::chrono::seconds(1); },
       "adaptive: Cooldown must be >= 0, got -1s"},
      {"alpha 0", [](Config& c) { c.Smoothing.EmaAlpha = 0; }, "adaptive: EmaAlpha must be in (0, 1), got 0.000000"},
      {"alpha down 0", [](Config& c) { c.Smoothing.EmaAlphaDown = 0; }, ""},
      {"alpha down 1", [](Config& c) { c.Smoothing.EmaAlphaDown = 1; },
       "adaptive: EmaAlphaDown must be in [0, 1), got 1.000000"},
      {"deadband below", [](Config& c) { c.Quota.Deadband = 0.9; },
       "adaptive: Quota.Deadband (0.900000) must be >= Quota.ThrottleUtilCutoff (1.000000)"},
      {"deadband equal", [](Config& c) { c.Quota.Deadband = 1.0; }, ""},
      {"backoff stop 100", [](Config& c) { c.CPU.BackoffStop = 100; }, ""},
      {"backoff stop 100.5", [](Config& c) { c.CPU.BackoffStop = 100.5; },
       "adaptive: CPU.BackoffStop must be in (0, 100], got 100.500000"},
      {"increase stop", [](Config& c) { c.CPU.IncreaseStop = 0; },
       "adaptive: CPU.IncreaseStop must be in (0, 100], got 0.000000"},
      {"min step", [](Config& c) { c.ScaleUp.MinStep = 0; }, "adaptive: ScaleUp.MinStep must be > 0, got 0"},
  };
  for (const Case& c : cases) {
    Config cfg = DefaultConfig();
    c.edit(cfg);
    base::Error err = cfg.Validate();
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
  }
}

}  // namespace
}  // namespace adaptive
