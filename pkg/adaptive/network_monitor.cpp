/*
 * Judges the network from finished storage requests. Record sorts samples into error counts, a
 * smoothed latency and a smoothed throughput; the last two are first compared against nothing,
 * until enough samples have set a baseline. Evaluate asks for one verdict on each of the three
 * signals and merges them, the most cautious winning. State is guarded by mu_, which Record,
 * Evaluate, Snapshot and Reset take; the helpers expect it to be held already. Times given to
 * Record must be on the same scale as clock_, because Evaluate compares the two.
 */
#include "pkg/adaptive/network_monitor.h"

#include <algorithm>

#include "lib/base/fmt.h"

namespace adaptive {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr base::Duration defaultWindowSize = seconds(30);
// Learning collects 30 + 5 = 35 latencies and drops the first 5. After maxBaselineWaitTime 10 + 5
// = 15 are enough.
constexpr size_t baselineSampleSize = 30;
constexpr size_t baselineWarmupCount = 5;
// A floor above zero, since the baseline is the divisor of the latency ratio.
constexpr base::Duration minBaseline = milliseconds(1);
constexpr base::Duration maxBaselineWaitTime = seconds(60);
constexpr double lowThroughputBaseline = 10485760;
constexpr int64_t smallObjectThreshold = 1048576;
constexpr size_t minEarlyBaselineSamples = 10;
constexpr double kMiB = 1048576;

base::Duration Scaled(double ns) { return base::Duration(static_cast<int64_t>(ns)); }
double Ns(base::Duration d) { return static_cast<double>(d.Nanoseconds()); }

// Ranks verdicts by caution: decrease, freeze, confident Noop, increase, unconfident Noop. A
// signal without enough data therefore does not outvote an increase, while a confident "stable"
// does.
int Severity(const AdjustAction& a) {
  switch (a.Action) {
    case NetworkActionDecrease:
      return 4;
    case NetworkActionFreeze:
      return 3;
    case NetworkActionIncrease:
      return 1;
    case NetworkActionNoop:
      return a.Confident ? 2 : 0;
  }
  // Reached only by a value outside the enum, which ranks like a confident Noop.
  return 2;
}

// The higher rank wins outright. Two decreases are not multiplied: of 0.7 and 0.85 the stronger
// cut, 0.7, is taken. Two increases pass only if both are confident. In the remaining ties the
// first stays unless only the second is confident.
AdjustAction Merge(const AdjustAction& a, const AdjustAction& b) {
  int sa = Severity(a), sb = Severity(b);
  if (sa != sb) return sa > sb ? a : b;
  if (a.Action == NetworkActionDecrease && b.Action == NetworkActionDecrease) return b.Factor < a.Factor ? b : a;
  if (a.Action == NetworkActionIncrease && b.Action == NetworkActionIncrease) {
    if (a.Confident && b.Confident) return a;
    return {NetworkActionNoop, 0, "conservative: signals not fully confident", true};
  }
  return b.Confident && !a.Confident ? b : a;
}

}  // namespace

AdjustAction MergeActions(const std::vector<AdjustAction>& actions) {
  if (actions.empty()) return {NetworkActionNoop, 0, "no actions", true};
  AdjustAction out = actions[0];
  // Merges from left to right, so on a tie the earlier verdict usually supplies the reason.
  for (size_t i = 1; i < actions.size(); ++i) out = Merge(out, actions[i]);
  return out;
}

NetworkHealthMonitor::NetworkHealthMonitor(double rttAlpha, double tputAlpha, base::Duration windowSize,
                                           std::shared_ptr<Logger> logger,
                                           std::shared_ptr<ErrorClassifier> classifier, const base::Clock& clock)
    : clock_(clock),
      logger_(logger ? std::move(logger) : std::make_shared<noopLogger>()),
      classifier_(classifier ? std::move(classifier) : std::make_shared<defaultErrorClassifier>()),
      rttAlpha_(rttAlpha > 0 && rttAlpha < 1 ? rttAlpha : 0.15),
      tputAlpha_(tputAlpha > 0 && tputAlpha < 1 ? tputAlpha : 0.05),
      windowSize_(windowSize > base::Duration(0) ? windowSize : defaultWindowSize) {
  resetState(clock_.Now());
}

std::shared_ptr<NetworkHealthMonitor> NewNetworkHealthMonitor(double rttAlpha, double tputAlpha,
                                                              base::Duration windowSize, std::shared_ptr<Logger> logger,
                                                              std::shared_ptr<ErrorClassifier> classifier,
                                                              const base::Clock& clock) {
  return std::make_shared<NetworkHealthMonitor>(rttAlpha, tputAlpha, windowSize, std::move(logger),
                                                std::move(classifier), clock);
}

// Called with mu_ held, or from the constructor, before others can reach the object. Both learning
// periods start again at now, and the zero lastSampleTime_ means "no sample yet", which Evaluate
// does not take for stale data.
void NetworkHealthMonitor::resetState(const base::Time& now) {
  lastSampleTime_ = base::Time();
  rttEWMA_ = rttBaseline_ = rttInitBaseline_ = base::Duration(0);
  baselineReady_ = false;
  baselineSamples_.clear();
  baselineSamples_.reserve(baselineSampleSize + baselineWarmupCount);
  baselineStart_ = now;
  tputEMA_ = 0;
  tputInit_ = false;
  baselineThroughput_ = 0;
  tputBaselineSamples_.clear();
  tputBaselineSamples_.reserve(baselineLearnCount_);
  tputBaselineStart_ = now;
  windowTotal_ = windowTimeout_ = windowOtherErr_ = 0;
  windowStart_ = now;
  prevTotal_ = prevTimeout_ = prevOtherErr_ = 0;
  prevEndTime_ = base::Time();
}

void NetworkHealthMonitor::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  resetState(clock_.Now());
  logger_->Infof("NetworkMonitor: reset");
}

// Closes the current window once it has run out. With 30 s windows from 0, a call at 45 s keeps
// the counts as the previous window, ending at 30 s, and starts the new one at 30 s. A call at 95
// s is 3 windows on, so the old counts are dropped and the new window starts at 90 s. Moving by
// whole windows keeps the borders aligned.
void NetworkHealthMonitor::rotate(const base::Time& now) {
  const base::Duration elapsed = now.Sub(windowStart_);
  if (elapsed <= windowSize_) return;
  const int64_t periods = elapsed / windowSize_;
  if (periods == 1) {
    prevTotal_ = windowTotal_;
    prevTimeout_ = windowTimeout_;
    prevOtherErr_ = windowOtherErr_;
    prevEndTime_ = windowStart_.Add(windowSize_);
  } else {
    prevTotal_ = prevTimeout_ = prevOtherErr_ = 0;
    prevEndTime_ = base::Time();
  }
  windowTotal_ = windowTimeout_ = windowOtherErr_ = 0;
  windowStart_ = windowStart_.Add(windowSize_ * periods);
}

// Fades the previous window out linearly, so rates don't jump at a border. With a 30 s window, 6 s
// after the previous one ended, w = 1 - 6/30 = 0.8; 4 current and 20 previous requests make 4 + 16
// = 20. Without a previous window the age is set to two windows, which gives 0.
NetworkHealthMonitor::Weighted NetworkHealthMonitor::weighted(const base::Time& now) const {
  const double age = prevEndTime_.IsZero() ? 2 * Ns(windowSize_) : Ns(now.Sub(prevEndTime_));
  const double w = std::clamp(1 - age / Ns(windowSize_), 0.0, 1.0);
  return {static_cast<double>(windowTotal_) + static_cast<double>(prevTotal_) * w,
          static_cast<double>(windowTimeout_) + static_cast<double>(prevTimeout_) * w,
          static_cast<double>(windowOtherErr_) + static_cast<double>(prevOtherErr_) * w};
}

void NetworkHealthMonitor::Record(const IOSample& sample, const base::Time& now) {
  // Samples without a duration and cancelled requests say nothing about the network. They leave
  // before lastSampleTime_ is touched, so they don't keep old data looking fresh.
  if (sample.Elapsed <= base::Duration(0)) return;
  if (sample.Err && classifier_->IsCanceled(sample.Err)) return;
  std::lock_guard<std::mutex> lock(mu_);
  lastSampleTime_ = now;
  // Must come before the counting, or the sample would land in a window that has already ended.
  rotate(now);
  ++windowTotal_;
  // Failed requests count towards the error rate and return early: their duration measures the
  // failure, not latency or throughput.
  if (classifier_->IsTimeout(sample.Err)) {
    ++windowTimeout_;
    return;
  }
  if (sample.Err) {
    ++windowOtherErr_;
    return;
  }
  // Requests under 1 MiB are taken as mostly latency. A small read or write feeds both signals;
  // one of 0 bytes feeds neither.
  const bool small = sample.Bytes > 0 && sample.Bytes < smallObjectThreshold;
  if (sample.Op == OpType::OpStat || small) {
    if (baselineReady_) {
      updateRTT(sample.Elapsed);
    } else {
      learnRTT(sample.Elapsed, now);
    }
  }
  if (sample.Op != OpType::OpStat && sample.Bytes > 0) recordThroughput(sample.Bytes, sample.Elapsed, now);
}

// Collects latencies until the baseline can be set. The time limit is checked only when a sample
// arrives, so without traffic the baseline stays open.
void NetworkHealthMonitor::learnRTT(base::Duration rtt, const base::Time& now) {
  const size_t room = baselineSampleSize + baselineWarmupCount;
  if (baselineSamples_.size() < room) baselineSamples_.push_back(rtt);
  const size_t n = baselineSamples_.size();
  const bool full = n >= room;
  const bool early = now.Sub(baselineStart_) > maxBaselineWaitTime && n >= minEarlyBaselineSamples + baselineWarmupCount;
  if (!full && !early) return;
  std::vector<base::Duration> valid(baselineSamples_.begin() + (n > baselineWarmupCount ? baselineWarmupCount : 0),
                                    baselineSamples_.end());
  std::sort(valid.begin(), valid.end());
  // The median keeps single slow requests out of the baseline: of 30 sorted values it takes index
  // 15.
  base::Duration baseline = std::max(valid[valid.size() / 2], minBaseline);
  // The average starts at the baseline, a ratio of 1. rttInitBaseline_ stays fixed afterwards and
  // bounds how far the baseline may drift.
  rttBaseline_ = rttInitBaseline_ = rttEWMA_ = baseline;
  baselineReady_ = true;
  logger_->Infof(base::Sprintf("NetworkMonitor: RTT baseline initialized [%s]. baseline=%v valid_samples=%d",
                               full ? "normal" : "early(timeout)", baseline.String(), valid.size()));
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<base::Duration>().swap(baselineSamples_);
}

void NetworkHealthMonitor::updateRTT(base::Duration rtt) {
  // With a weight of 0.15, an average of 100 ms and a sample of 200 ms give 115 ms. A baseline of
  // 100 ms then moves to 0.05 * 115 + 0.95 * 100 = 100.75 ms.
  rttEWMA_ = Scaled(Ns(rtt) * rttAlpha_ + (1 - rttAlpha_) * Ns(rttEWMA_));
  if (rttBaseline_ == base::Duration(0)) rttBaseline_ = minBaseline;
  if (Ns(rttEWMA_) / Ns(rttBaseline_) >= 3) return;  // congestion must not teach the baseline
  const base::Duration candidate = Scaled(0.05 * Ns(rttEWMA_) + 0.95 * Ns(rttBaseline_));
  // Drift limits against the first baseline: starting from 10 ms, a rise beyond 50 ms or a fall
  // below 2 ms is refused and the old baseline stays.
  if (candidate > rttBaseline_ && Ns(candidate) > 5 * Ns(rttInitBaseline_)) return;
  if (rttInitBaseline_ > base::Duration(0) && Ns(candidate) < 0.2 * Ns(rttInitBaseline_)) return;
  rttBaseline_ = std::max(candidate, minBaseline);
}

void NetworkHealthMonitor::recordThroughput(int64_t bytes, base::Duration elapsed, const base::Time& now) {
  // Durations under 1 ms would give extreme rates: 1 MiB in 0.1 ms reads as about 10 GB/s.
  if (elapsed < milliseconds(1)) return;
  const double rate = static_cast<double>(bytes) / elapsed.Seconds();
  if (tputInit_) {
    tputEMA_ = rate * tputAlpha_ + (1 - tputAlpha_) * tputEMA_;
    // The baseline follows only while the average stays above 90 percent of it. With a baseline of
    // 100 and an average of 80 it stays at 100, so a lasting drop remains visible instead of
    // becoming the new normal.
    if (baselineThroughput_ > 0 && tputEMA_ / baselineThroughput_ > 0.9) {
      baselineThroughput_ = 0.05 * tputEMA_ + 0.95 * baselineThroughput_;
    }
    return;
  }
  if (tputBaselineSamples_.size() < baselineLearnCount_) tputBaselineSamples_.push_back(rate);
  const size_t n = tputBaselineSamples_.size();
  const bool full = n >= baselineLearnCount_;
  const bool early = now.Sub(tputBaselineStart_) > maxBaselineWaitTime && n >= minEarlyBaselineSamples;
  if (!full && !early) return;
  // Sorts a copy and takes the median; both values start there, so the first ratio is 1.
  std::vector<double> sorted = tputBaselineSamples_;
  std::sort(sorted.begin(), sorted.end());
  baselineThroughput_ = tputEMA_ = sorted[n / 2];
  tputInit_ = true;
  logger_->Infof(base::Sprintf("NetworkMonitor: Throughput baseline initialized [%s]. baseline=%.2f MB/s samples=%d",
                               full ? "normal" : "early(timeout)", baselineThroughput_ / kMiB, n));
  std::vector<double>().swap(tputBaselineSamples_);
}

AdjustAction NetworkHealthMonitor::errorVerdict(const Weighted& w) const {
  // Under 5 weighted requests one failure would already be over 20 percent, so the verdict is an
  // unconfident Noop.
  if (w.total < 5) return {NetworkActionNoop, 0, "error rate: insufficient data", false};
  const double timeout = w.timeout / w.total, other = w.other / w.total, rate = timeout + other;
  // Both kinds of failure add up: 1 timeout and 2 others in 20 are 15 percent, factor 0.7. Exactly
  // 1 in 20 is 5 percent and still acceptable.
  if (rate > 0.1) {
    return {NetworkActionDecrease, 0.7,
            base::Sprintf("network: high error rate %.2f%% (timeout=%.2f%%, other=%.2f%%)", rate * 100, timeout * 100,
                          other * 100),
            true};
  }
  if (rate > 0.05) {
    return {NetworkActionDecrease, 0.85,
            base::Sprintf("network: elevated error rate %.2f%% (timeout=%.2f%%, other=%.2f%%)", rate * 100,
                          timeout * 100, other * 100),
            true};
  }
  return {NetworkActionNoop, 0, "error rate acceptable", true};
}

AdjustAction NetworkHealthMonitor::rttVerdict() {
  if (!baselineReady_) return {NetworkActionNoop, 0, "baseline not ready", false};
  if (rttBaseline_ == base::Duration(0)) {
    logger_->Warnf("NetworkMonitor: unexpected zero baseline, resetting to minBaseline");
    rttBaseline_ = minBaseline;
  }
  const double r = Ns(rttEWMA_) / Ns(rttBaseline_);
  // The limits are strict: a ratio of exactly 3 freezes instead of decreasing, and from 1.2 up to
  // and including 1.5 the latency counts as stable.
  if (r > 3) {
    AdjustAction a{NetworkActionDecrease, 0.85,
                   base::Sprintf("network: RTT inflated %.1fx (ewma=%v, baseline=%v)", r, rttEWMA_.String(),
                                 rttBaseline_.String()),
                   true};
    logger_->Warnf("NetworkMonitor: " + a.Reason);
    return a;
  }
  if (r > 1.5) {
    AdjustAction a{NetworkActionFreeze, 1.0, base::Sprintf("network: RTT inflated %.1fx", r), true};
    logger_->Warnf("NetworkMonitor: " + a.Reason);
    return a;
  }
  if (r < 1.2) return {NetworkActionIncrease, 1.0, "network: healthy, safe to scale up", true};
  return {NetworkActionNoop, 0, "RTT stable", true};
}

AdjustAction NetworkHealthMonitor::throughputVerdict() const {
  if (!tputInit_) return {NetworkActionNoop, 0, "tput: insufficient data", false};
  if (baselineThroughput_ <= 0) return {NetworkActionNoop, 0, "tput: baseline not ready", false};
  // Comes before the ratios: where 8 MiB/s is normal, a drop in the average says little, so slow
  // links are never cut back for throughput.
  if (baselineThroughput_ < lowThroughputBaseline) {
    return {NetworkActionNoop, 0,
            base::Sprintf("tput: low_baseline_exempt (baseline=%.2f MB/s < 10 MB/s)", baselineThroughput_ / kMiB),
            true};
  }
  const double r = tputEMA_ / baselineThroughput_;
  // Tested from the worst upwards, so the first match is the strongest answer. A ratio of 0.25
  // gives 0.6, 0.4 gives 0.8, 0.6 freezes, and 0.7 to 0.9 is stable.
  if (r < 0.3) return {NetworkActionDecrease, 0.6, base::Sprintf("throughput collapse ratio=%.2f", r), true};
  if (r < 0.5) return {NetworkActionDecrease, 0.8, base::Sprintf("throughput degraded ratio=%.2f", r), true};
  if (r < 0.7) return {NetworkActionFreeze, 1.0, base::Sprintf("throughput warning ratio=%.2f", r), true};
  if (r > 0.9) return {NetworkActionIncrease, 1.0, "throughput healthy", true};
  return {NetworkActionNoop, 0, "throughput stable", true};
}

AdjustAction NetworkHealthMonitor::Evaluate() {
  std::lock_guard<std::mutex> lock(mu_);
  const base::Time now = clock_.Now();
  // After three windows without a usable sample, 90 s at the default, the averages describe the
  // past, so the concurrency is held rather than judged. A monitor that never saw a sample goes on
  // and answers with insufficient data.
  if (!lastSampleTime_.IsZero() && now.Sub(lastSampleTime_) > windowSize_ * 3) {
    return {NetworkActionFreeze, 0, "network: no recent samples, data stale", false};
  }
  rotate(now);
  return MergeActions({errorVerdict(weighted(now)), rttVerdict(), throughputVerdict()});
}

MonitorSnapshot NetworkHealthMonitor::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  // Reads without rotating, so taking a snapshot changes nothing; the counts are as the last
  // Record, Evaluate or Reset left them.
  const Weighted w = weighted(clock_.Now());
  MonitorSnapshot s;
  s.RTTEWMA = rttEWMA_;
  s.RTTBaseline = rttBaseline_;
  // 0 stands for "no baseline yet", not for a fast network.
  s.RTTRatio = rttBaseline_ > base::Duration(0) ? Ns(rttEWMA_) / Ns(rttBaseline_) : 0;
  // Includes the other errors too: 1 timeout and 2 others in 20 give 0.15. Below 5 weighted
  // requests it is 0, matching errorVerdict's minimum.
  s.TimeoutRate = w.total >= 5 ? (w.timeout + w.other) / w.total : 0;
  s.WeightedTotal = w.total;
  s.BaselineReady = baselineReady_;
  s.ThroughputEMA = tputEMA_;
  s.ThroughputBaseline = baselineThroughput_;
  return s;
}

}  // namespace adaptive
