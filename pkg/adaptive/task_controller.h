// The task controller: every Interval it collects a snapshot of one task, asks its guard chain for
// one decision and applies it to the task's pool; between ticks it backs off at once on throttling
// errors, and it steers the split of the pool between small and large objects. ObserveError and
// RefreshLimits may come from any thread; one loop thread runs the steps, all under one mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/thread.h"
#include "pkg/adaptive/adjust_loop.h"
#include "pkg/adaptive/backoff_guards.h"
#include "pkg/adaptive/collector.h"
#include "pkg/adaptive/config.h"
#include "pkg/adaptive/decision.h"
#include "pkg/adaptive/effect_tracker.h"
#include "pkg/adaptive/interfaces.h"
#include "pkg/adaptive/metrics.h"

namespace adaptive {

// What the options set before the fallbacks are filled.
struct controllerOptions {
  Config cfg = DefaultConfig();
  std::shared_ptr<Logger> logger;
  std::shared_ptr<ErrorClassifier> classifier;
  std::shared_ptr<NetworkMonitor> monitor;
  std::shared_ptr<SystemProbe> probe;
  bool useShareSplit = false;
  std::shared_ptr<CapProvider> capProvider;
  const base::Clock* clock = &base::SystemClock();
};
using Option = std::function<void(controllerOptions&)>;

Option WithConfig(Config cfg);
Option WithLogger(std::shared_ptr<Logger> logger);
Option WithErrorClassifier(std::shared_ptr<ErrorClassifier> classifier);
Option WithNetworkMonitor(std::shared_ptr<NetworkMonitor> monitor);
Option WithSystemProbe(std::shared_ptr<SystemProbe> probe);
// Replaces the ShareSplit section and switches the split on (the only way to switch it on).
Option WithShareSplit(ShareSplitConfig cfg);
// Sets the cap provider and with it selects the task-level guard chain.
Option WithCapProvider(std::shared_ptr<CapProvider> cap);
// The clock of the controller and its collector (tests drive a fake one).
Option WithClock(const base::Clock& clock);

std::vector<std::shared_ptr<Guard>> DefaultGuards(const Config& cfg, std::shared_ptr<EffectEvaluator> effect,
                                                  const base::Clock& clock = base::SystemClock());
std::vector<std::shared_ptr<Guard>> TaskLevelGuards(const Config& cfg, std::shared_ptr<EffectEvaluator> effect,
                                                    const base::Clock& clock = base::SystemClock());

// (small, large): both classes get a slot once the total is 2 or more.
std::pair<int64_t, int64_t> splitPool(int64_t total, int64_t smallPermille);

class AdaptiveController {
 public:
  AdaptiveController(std::shared_ptr<MetricsSource> metrics, std::shared_ptr<Actuator> actuator,
                     const std::vector<Option>& options);
  ~AdaptiveController();
  AdaptiveController(const AdaptiveController&) = delete;
  AdaptiveController& operator=(const AdaptiveController&) = delete;

  // Starts the loop once (later calls do nothing); it ends when ctx is done or on Stop.
  void Start(const base::Context& ctx);
  // Ends the loop and waits for it; at once before Start.
  void Stop();
  // A transfer step's outcome; only throttling errors matter.
  void ObserveError(const base::Error& err);
  // Re-reads the upper bound after the task's limits changed.
  void RefreshLimits();
  const std::shared_ptr<Metrics>& Observable() const { return observable_; }
  // The decision of the last step or fast-path backoff, for the debug endpoint.
  Decision LastDecision();
  // One adjustment step now: the loop's work on each tick.
  void Step();

 private:
  void refreshLimits();
  bool applyDecision(const Decision& d, const base::Time& now, const Snapshot& snap, const std::string& guard);
  void afterApply(const Decision& d, const base::Time& now, const Snapshot& snap, int64_t oldConc, int64_t newConc);
  void logDecision(const Decision& d, const Snapshot& snap);
  std::string prefix();
  void applyPoolLimits();
  void adjustShare(double bwUtil, double qpsUtil, double cpu);

  std::shared_ptr<MetricsSource> metrics_;
  std::shared_ptr<Actuator> actuator_;
  Config cfg_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<ErrorClassifier> classifier_;
  std::shared_ptr<SystemProbe> probe_;
  std::shared_ptr<NetworkMonitor> monitor_;
  std::shared_ptr<EffectEvaluator> effectTracker_;
  std::shared_ptr<Collector> collector_;
  std::shared_ptr<DecisionChain> chain_;
  std::shared_ptr<Metrics> observable_ = std::make_shared<Metrics>();
  std::shared_ptr<ThrottleGuard> throttleGuard_;
  std::shared_ptr<CapProvider> capProvider_;
  const base::Clock& clock_;

  std::mutex mu_;
  int64_t currentConcurrency_ = 0;
  int64_t maxConcurrency_ = 0;
  int64_t smallSharePermille_ = 0;
  bool useShareSplit_ = false;
  int consecutiveSmallIdle_ = 0, consecutiveLargeIdle_ = 0, consecutiveSmallFull_ = 0, consecutiveLargeFull_ = 0,
      consecutiveSmallUnderun_ = 0, consecutiveLargeUnderun_ = 0;
  base::Time lastAdjust_;
  bool lastAdjustIncrease_ = false;
  base::Time lastBackoff_, lastQuotaBackoff_, lastNetworkBackoff_, lastThrottleBackoff_;
  base::Time lastGuardDecisionLoggedAt_;
  Action lastGuardDecisionAction_ = ActionNoop;
  std::string lastGuardDecisionReason_;
  int64_t lastGuardDecisionConc_ = 0, lastGuardDecisionMax_ = 0, lastGuardDecisionRunning_ = 0;
  bool decisionLogged_ = false;
  base::Time lastCappedLoggedAt_;
  Decision lastDecision_;

  AdaptiveController(std::shared_ptr<MetricsSource> metrics, std::shared_ptr<Actuator> actuator, controllerOptions o);

  AdjustLoop loop_;
};

std::shared_ptr<AdaptiveController> NewController(std::shared_ptr<MetricsSource> metrics,
                                                  std::shared_ptr<Actuator> actuator,
                                                  const std::vector<Option>& options = {});

}  // namespace adaptive
