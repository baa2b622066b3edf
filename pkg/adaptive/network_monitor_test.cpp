/*
 * Drives the monitor on a fake clock and checks what it learns and which verdicts it gives. The
 * cases feed samples through the fixture's Rec, move the clock by hand where age matters, then
 * read Snapshot, Evaluate or the captured log lines. The merge case needs no monitor and hands
 * verdicts straight to MergeActions. Several reasons and log texts are compared word for word, so
 * rewording a message in the monitor can break a case here.
 */
#include "pkg/adaptive/network_monitor.h"

#include "pkg/adaptive/test_fakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace adaptive {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const base::Error kTimeout = base::New("i/o timeout");
const base::Error kCanceled = base::New("context canceled");
const base::Error kOther = base::New("connection reset");

class TestClassifier : public ErrorClassifier {
 public:
  base::Duration GetRetryAfter(const base::Error&) override { return {}; }
  // The test on e comes first, so a successful request, which carries an empty error, is neither
  // canceled nor timed out.
  bool IsCanceled(const base::Error& e) override { return e && e == kCanceled; }
  bool IsThrottle(const base::Error&) override { return false; }
  bool IsTimeout(const base::Error& e) override { return e && e == kTimeout; }
};

using Lines = testing::LogLines;

// The monitor keeps a reference to the clock, so the clock is declared before m: members are built
// in order and destroyed in reverse, which keeps the clock alive as long as the monitor.
struct MonitorFixture {
  base::FakeClock clock;
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
  NetworkHealthMonitor m{0.15, 0.05, seconds(30), log, std::make_shared<TestClassifier>(), clock};
  // Stamps the sample with the fake time; leaving out err records a success.
  void Rec(OpType op, int64_t bytes, base::Duration elapsed, base::Error err = {}) {
    m.Record({op, bytes, elapsed, err}, clock.Now());
  }
};

TEST(NetworkMonitorTest, WhatEachRequestTeaches) {
  MonitorFixture f;
  f.Rec(OpType::OpRead, 512 << 10, milliseconds(10));  // RTT and throughput
  f.Rec(OpType::OpRead, 4 << 20, milliseconds(10));    // throughput only
  f.Rec(OpType::OpStat, 0, milliseconds(10));          // RTT only
  f.Rec(OpType::OpWrite, 0, milliseconds(10));         // the count only
  f.Rec(OpType::OpRead, 1, milliseconds(10), kTimeout);
  f.Rec(OpType::OpRead, 1, milliseconds(10), kCanceled);  // not counted at all
  f.Rec(OpType::OpRead, 1, base::Duration(0));            // unmeasurable
  MonitorSnapshot s = f.m.Snapshot();
  // The first five requests count, and one timeout among five gives the rate of 0.2.
  EXPECT_DOUBLE_EQ(s.WeightedTotal, 5);
  EXPECT_DOUBLE_EQ(s.TimeoutRate, 0.2);
  // 33 more RTT samples fill the 35; the throughput side has had 2 rates.
  for (int i = 0; i < 33; ++i) f.Rec(OpType::OpStat, 0, milliseconds(100 + i));
  EXPECT_TRUE(f.m.Snapshot().BaselineReady);
  // Samples 6..35: 100+3 .. 100+32 ms (samples 1..5 were 10, 10, 100, 101, 102 ms).
  EXPECT_EQ(f.log->Count("NetworkMonitor: RTT baseline initialized [normal]. baseline=118ms valid_samples=30"), 1);
}

TEST(NetworkMonitorTest, EarlyAndMinimumBaselines) {
  MonitorFixture f;
  for (int i = 0; i < 15; ++i) f.Rec(OpType::OpStat, 0, std::chrono::microseconds(100 + i));
  // Fifteen samples are short of the normal 35 and the clock has not moved, so learning goes on.
  EXPECT_FALSE(f.m.Snapshot().BaselineReady);
  f.clock.Advance(seconds(61));
  // The sixteenth sample comes after 61 s and ends learning early; dropping the first five leaves
  // the 11 in the log line.
  f.Rec(OpType::OpStat, 0, std::chrono::microseconds(50));
  MonitorSnapshot s = f.m.Snapshot();
  EXPECT_TRUE(s.BaselineReady);
  EXPECT_EQ(s.RTTBaseline, milliseconds(1)) << "raised to the minimum";
  EXPECT_EQ(f.log->Count("NetworkMonitor: RTT baseline initialized [early(timeout)]. baseline=1ms valid_samples=11"), 1);
}

TEST(NetworkMonitorTest, InflatedRttDecreasesAndStopsLearning) {
  MonitorFixture f;
  for (int i = 0; i < 35; ++i) f.Rec(OpType::OpStat, 0, milliseconds(10));
  // With alpha 0.15 this gives 0.15 * 177 + 0.85 * 10 = 35.05 ms; the next sample of 35 ms hardly
  // moves it.
  f.Rec(OpType::OpStat, 0, milliseconds(177));  // the smoothed RTT jumps to about 35 ms
  f.Rec(OpType::OpStat, 0, milliseconds(35));
  MonitorSnapshot s = f.m.Snapshot();
  EXPECT_NEAR(s.RTTRatio, 3.5, 0.05);
  EXPECT_EQ(s.RTTBaseline, milliseconds(10)) << "congestion does not teach the baseline";
  AdjustAction a = f.m.Evaluate();
  EXPECT_EQ(a.Action, NetworkActionDecrease);
  EXPECT_DOUBLE_EQ(a.Factor, 0.85);
  EXPECT_EQ(a.Reason.rfind("network: RTT inflated 3.", 0), 0u) << a.Reason;
  EXPECT_EQ(f.log->Warnings().back(), "NetworkMonitor: " + a.Reason);
}

TEST(NetworkMonitorTest, PreviousWindowFadesAndStaleness) {
  MonitorFixture f;
  for (int i = 0; i < 10; ++i) f.Rec(OpType::OpStat, 0, milliseconds(5), i < 2 ? kTimeout : base::Error());
  // The ten samples now belong to the previous 30 s window. Total and timeouts fade by the same
  // weight, so the rate stays 2 / 10 = 20%.
  f.clock.Advance(seconds(45));  // 15 s into the next window
  AdjustAction a = f.m.Evaluate();
  EXPECT_EQ(a.Action, NetworkActionDecrease);
  EXPECT_DOUBLE_EQ(a.Factor, 0.7);
  EXPECT_EQ(a.Reason, "network: high error rate 20.00% (timeout=20.00%, other=0.00%)");

  MonitorFixture g;
  g.Rec(OpType::OpStat, 0, milliseconds(5));
  g.clock.Advance(seconds(90));
  // A sample exactly 90 s old is not yet stale; the limit is passed one second later.
  EXPECT_NE(g.m.Evaluate().Reason, "network: no recent samples, data stale");
  g.clock.Advance(seconds(1));
  AdjustAction stale = g.m.Evaluate();
  EXPECT_EQ(stale.Action, NetworkActionFreeze);
  EXPECT_EQ(stale.Reason, "network: no recent samples, data stale");
  MonitorFixture fresh;
  EXPECT_EQ(fresh.m.Evaluate().Reason, "error rate: insufficient data") << "never sampled is not stale";
}

TEST(NetworkMonitorTest, MergeBySeverity) {
  const AdjustAction errHigh{NetworkActionDecrease, 0.7, "err", true};
  const AdjustAction rttDown{NetworkActionDecrease, 0.85, "rtt", true};
  const AdjustAction collapse{NetworkActionDecrease, 0.6, "tput", true};
  // Among decreases the smallest factor wins, as it cuts deepest.
  EXPECT_EQ(MergeActions({errHigh, rttDown, collapse}).Reason, "tput");
  const AdjustAction ok{NetworkActionNoop, 0, "error rate acceptable", true};
  const AdjustAction freeze{NetworkActionFreeze, 1, "rtt freeze", true};
  const AdjustAction up{NetworkActionIncrease, 1, "up", true};
  EXPECT_EQ(MergeActions({ok, freeze, up}).Reason, "rtt freeze");
  const AdjustAction few{NetworkActionNoop, 0, "few", false};
  const AdjustAction learning{NetworkActionNoop, 0, "learning", false};
  // Unconfident no-ops do not hold back an increase, while the confident one below does.
  EXPECT_EQ(MergeActions({few, up, learning}).Reason, "up");
  const AdjustAction exempt{NetworkActionNoop, 0, "tput: low_baseline_exempt", true};
  EXPECT_EQ(MergeActions({few, up, exempt}).Reason, "tput: low_baseline_exempt");
  EXPECT_EQ(MergeActions({up, AdjustAction{NetworkActionIncrease, 1, "u2", false}}).Reason,
            "conservative: signals not fully confident");
  EXPECT_EQ(MergeActions({}).Reason, "no actions");
}

TEST(NetworkMonitorTest, LowThroughputBaselineIsExempt) {
  MonitorFixture f;
  // 60 transfers of 8 MiB/s teach the throughput baseline.
  for (int i = 0; i < 60; ++i) f.Rec(OpType::OpRead, 8 << 20, seconds(1));
  // Each transfer is 1024 times slower than the learned rate, yet the low baseline keeps this from
  // becoming a decrease or a freeze.
  for (int i = 0; i < 50; ++i) f.Rec(OpType::OpRead, 8 << 10, seconds(1));
  AdjustAction a = f.m.Evaluate();
  EXPECT_NE(a.Action, NetworkActionDecrease);
  EXPECT_NE(a.Action, NetworkActionFreeze);
  EXPECT_EQ(f.log->Count("NetworkMonitor: Throughput baseline initialized [normal]. baseline=8.00 MB/s samples=60"), 1);
}

}  // namespace
}  // namespace adaptive
