/*
 * Applies options directly to settings structs and checks the fields they leave, including which
 * of two conflicting options wins and what a refused value leaves untouched.
 */
#include "lib/metrics_core/options.h"

#include <gtest/gtest.h>

namespace metrics_core {
namespace {

TEST(MetricsOptions, ClientOptionsApplyInOrder) {
  clientSettings c;
  SetIgnoreUnchangedCounter()(c);
  SetReportUnchangedCounter(true)(c);
  EXPECT_FALSE(c.ignoreUnchangedCounter);
  SetReportUnchangedCounter(false)(c);
  EXPECT_TRUE(c.ignoreUnchangedCounter);
  // The upper-case name is stored without raising the flag, so it still counts towards the three
  // tags below.
  SetGlobalTags({{"DC", "x"}})(c);
  EXPECT_FALSE(c.foundDCInGlobalTags);
  SetGlobalTags({{"dc", "y"}, {"host", "h"}})(c);
  EXPECT_TRUE(c.foundDCInGlobalTags);
  EXPECT_TRUE(c.foundHostInGlobalTags);
  EXPECT_EQ(c.globalTags.size(), 3u);
  SetTimeInterval(1)(c);
  EXPECT_EQ(c.timeIntervalSec, 1);
  // 7 is no candidate, so the 1 set just before stays.
  SetTimeInterval(7)(c);
  EXPECT_EQ(c.timeIntervalSec, 1);
}

TEST(MetricsOptions, TimerFilterAndFieldOptions) {
  auto f = newTimerFilter({"max", "avg"});
  EXPECT_TRUE(f("max"));
  EXPECT_FALSE(f("min"));
  EXPECT_FALSE(f("MAX"));
  metricSettings m;
  m.timerOps = defaultTimerOps();
  // EXPECT_FALSE on a base::Error means that the option succeeded.
  EXPECT_FALSE(SetCompactTimer()(m));
  EXPECT_FALSE(m.timerOps.compatTimer);
  EXPECT_FALSE(SetMultiFields({NewStoreField("s")})(m));
  EXPECT_TRUE(m.forceMultiFields);
  EXPECT_EQ(m.fieldSet.fields_.size(), 1u);
  metricSettings untouched;
  EXPECT_EQ(SetTimerFieldFilter({})(untouched).Message(), "empty timer field filter");
  EXPECT_FALSE(untouched.timerOps.timerFieldFilter);
}

}  // namespace
}  // namespace metrics_core
