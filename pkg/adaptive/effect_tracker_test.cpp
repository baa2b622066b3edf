/*
 * Drives effectTracker through the cycle its callers use: RecordBackoff stores a cut together with
 * the utilisation at that moment, and Evaluate later answers whether a further back-off is
 * allowed, and why. Time is passed in as offsets from kT0, so the tests never sleep. Streak,
 * suppression and history carry over from one Evaluate to the next, so within a test the order of
 * the calls decides the answers.
 */
#include "pkg/adaptive/effect_tracker.h"

#include "pkg/adaptive/test_fakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace adaptive {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const base::Time kT0 = base::Time::Unix(1700000000, 0).UTC();

Snapshot Util(double bw, double cpu = 0) {
  Snapshot s;
  s.BWUtil = bw;
  s.CPU = cpu;
  return s;
}

TEST(EffectTrackerTest, JudgesTheLastBackoffPerUnitOfReduction) {
  effectTracker t(DefaultConfig().Effect, nullptr);
  EXPECT_EQ(t.Evaluate(kT0, Util(1.3), 1.3).second, "no_history");
  t.RecordBackoff(kT0, "QuotaGuard", 100, 80, Util(1.3));
  EXPECT_EQ(t.Evaluate(kT0.Add(milliseconds(1500)), Util(1.3), 1.3).second, "too_soon");
  // The cut from 100 to 80 takes away 0.2. A fall from 1.3 to 1.2 scores 0.1 / 0.2 = 0.5; one to
  // 1.25 scores 0.05 / 0.2 = 0.25. The earlier no_history and too_soon answers leave no sample.
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(2)), Util(1.2), 1.2).second, "effective");
  auto [ok, why] = t.Evaluate(kT0.Add(seconds(3)), Util(1.25), 1.25);
  EXPECT_TRUE(ok);
  EXPECT_EQ(why, "ineffective_but_below_limit");
  EXPECT_EQ(t.history().size(), 2u);
  EXPECT_DOUBLE_EQ(t.history()[0].efficiency, 0.5);
  EXPECT_NEAR(t.history()[1].efficiency, 0.25, 1e-12);

  effectTracker none(DefaultConfig().Effect, nullptr);
  // Neither 10 to 10 nor 0 to 0 leaves a cut to divide by.
  none.RecordBackoff(kT0, "CPUGuard", 10, 10, Util(0, 90));
  EXPECT_EQ(none.Evaluate(kT0.Add(seconds(5)), Util(0, 90), 0.9).second, "effective") << "nothing taken away";
  none.RecordBackoff(kT0, "CPUGuard", 0, 0, Util(0, 90));
  EXPECT_EQ(none.Evaluate(kT0.Add(seconds(5)), Util(0, 90), 0.9).second, "effective") << "from zero";
}

TEST(EffectTrackerTest, StreakSuppressionExpiryPanicsAndReset) {
  auto logger = std::make_shared<testing::LogLines>();
  effectTracker t(DefaultConfig().Effect, logger);
  t.RecordBackoff(kT0, "QuotaGuard", 100, 80, Util(1.3));
  const Snapshot stuck = Util(1.3);
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(2)), stuck, 1.3).second, "ineffective_but_below_limit");
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(3)), Util(1.0), 1.0).second, "effective") << "resets the streak";
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(4)), stuck, 1.3).second, "ineffective_but_below_limit");
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(5)), stuck, 1.3).second, "ineffective_but_below_limit");
  // Third ineffective answer since the effective one at 3 s. The 10 s suppression therefore runs
  // from 6 s to 16 s, which is 22:13:36.
  auto [ok, why] = t.Evaluate(kT0.Add(seconds(6)), stuck, 1.3);
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "suppression_started");
  ASSERT_EQ(logger->Warnings().size(), 1u);
  EXPECT_EQ(logger->Warnings()[0], "backoff_suppressed: streak=3 limit=3 duration=10s reason=QuotaGuard");
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(10)), stuck, 1.3).second, "suppressed_until_2023-11-14T22:13:36Z");
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(10)), stuck, 1.5).second, "panic");
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(10)), Util(1.3, 95), 1.3).second, "cpu_panic");
  EXPECT_FALSE(t.Evaluate(kT0.Add(seconds(11)), stuck, 1.3).first) << "a panic does not end the suppression";
  // The end itself no longer suppresses, and the recorded back-off goes with it: the next answer
  // is no_history.
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(16)), stuck, 1.3).second, "suppression_expired");
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(17)), stuck, 1.3).second, "no_history");
  EXPECT_EQ(logger->Warnings().size(), 1u);

  t.RecordBackoff(kT0.Add(seconds(20)), "QuotaGuard", 100, 80, Util(1.3));
  // The answers at 22, 23 and 24 s fill a new streak, so Reset meets a running suppression.
  for (int s = 22; s < 25; ++s) t.Evaluate(kT0.Add(seconds(s)), stuck, 1.3);
  EXPECT_FALSE(t.Evaluate(kT0.Add(seconds(25)), stuck, 1.3).first);
  t.Reset();
  EXPECT_EQ(t.Evaluate(kT0.Add(seconds(26)), stuck, 1.3).second, "no_history");
  EXPECT_TRUE(t.history().empty());
}

TEST(EffectTrackerTest, HistoryKeepsTheNewestSamples) {
  effectTracker t(DefaultConfig().Effect, nullptr);
  t.RecordBackoff(kT0, "NetworkGuard", 100, 50, Util(0.9));
  // Alternating between 0.9 and 0.4 keeps ineffective answers from following each other. Eleven
  // samples, at 2 to 12 s, push out the one at 2 s.
  for (int i = 0; i < 11; ++i) t.Evaluate(kT0.Add(seconds(2 + i)), Util(0.9 - 0.5 * (i % 2)), 1.0);
  ASSERT_EQ(t.history().size(), 10u);
  EXPECT_EQ(t.history().front().time, kT0.Add(seconds(3)));
}

}  // namespace
}  // namespace adaptive
