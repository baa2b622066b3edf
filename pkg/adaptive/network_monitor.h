// The network health monitor of one task: learns an RTT baseline and a throughput baseline from
// the task's measured storage requests, keeps the share of errors over a sliding window, and turns
// the three kinds of evidence into one verdict. One mutex: Record runs on the transfer threads,
// Evaluate and Snapshot on the controller's loop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/base/time.h"
#include "pkg/adaptive/interfaces.h"
#include "pkg/adaptive/network_action.h"

namespace adaptive {

struct MonitorSnapshot {
  base::Duration RTTEWMA;
  base::Duration RTTBaseline;
  double RTTRatio = 0;
  double TimeoutRate = 0;  // timeouts and other errors together
  double WeightedTotal = 0;
  bool BaselineReady = false;
  double ThroughputEMA = 0;       // bytes per second
  double ThroughputBaseline = 0;  // bytes per second
};

// Merges verdicts by severity (decrease, freeze, confident no-op, increase, unconfident no-op).
AdjustAction MergeActions(const std::vector<AdjustAction>& actions);

class NetworkHealthMonitor final : public NetworkMonitor {
 public:
  // Alphas outside (0, 1) become 0.15 and 0.05, a window of 0 or less 30 s; null logger and
  // classifier become the fallbacks.
  NetworkHealthMonitor(double rttAlpha, double tputAlpha, base::Duration windowSize, std::shared_ptr<Logger> logger,
                       std::shared_ptr<ErrorClassifier> classifier, const base::Clock& clock = base::SystemClock());

  void Record(const IOSample& sample, const base::Time& now);
  AdjustAction Evaluate() override;
  MonitorSnapshot Snapshot();
  void Reset();

 private:
  struct Weighted {
    double total, timeout, other;
  };
  void resetState(const base::Time& now);
  void rotate(const base::Time& now);
  Weighted weighted(const base::Time& now) const;
  void learnRTT(base::Duration rtt, const base::Time& now);
  void updateRTT(base::Duration rtt);
  void recordThroughput(int64_t bytes, base::Duration elapsed, const base::Time& now);
  AdjustAction errorVerdict(const Weighted& w) const;
  AdjustAction rttVerdict();
  AdjustAction throughputVerdict() const;

  const base::Clock& clock_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<ErrorClassifier> classifier_;
  double rttAlpha_, tputAlpha_;
  base::Duration windowSize_;

  std::mutex mu_;
  base::Time lastSampleTime_;
  base::Duration rttEWMA_, rttBaseline_, rttInitBaseline_;
  bool baselineReady_ = false;
  std::vector<base::Duration> baselineSamples_;
  base::Time baselineStart_;
  double tputEMA_ = 0;
  bool tputInit_ = false;
  double baselineThroughput_ = 0;
  std::vector<double> tputBaselineSamples_;
  size_t baselineLearnCount_ = 60;
  base::Time tputBaselineStart_;
  int64_t windowTotal_ = 0, windowTimeout_ = 0, windowOtherErr_ = 0;
  base::Time windowStart_;
  int64_t prevTotal_ = 0, prevTimeout_ = 0, prevOtherErr_ = 0;
  base::Time prevEndTime_;
};

std::shared_ptr<NetworkHealthMonitor> NewNetworkHealthMonitor(double rttAlpha, double tputAlpha,
                                                              base::Duration windowSize, std::shared_ptr<Logger> logger,
                                                              std::shared_ptr<ErrorClassifier> classifier,
                                                              const base::Clock& clock = base::SystemClock());

}  // namespace adaptive
