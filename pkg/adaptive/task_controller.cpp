/*
 * Steers the concurrency of a transfer pool, and optionally its split between small and large
 * objects. Each Step refreshes the limits, collects a snapshot, moves the share, asks the guard
 * chain for a decision and applies it to the actuator. ObserveError is a second, faster way in: a
 * throttling error can cut concurrency between steps. Both paths go through applyDecision and
 * afterApply, and share the concurrency, the backoff times and the throttle guard under mu_. The
 * mutex is not recursive and is held while metrics, actuator and guards are called, so none of
 * these may call back into a public method that locks it.
 */
#include "pkg/adaptive/task_controller.h"

#include <exception>
#include <tuple>

#include "lib/base/fmt.h"
#include "pkg/adaptive/growth_guards.h"
#include "pkg/adaptive/network_monitor.h"

namespace adaptive {

namespace {

// Shared by two log limits: the repeated guard decision and the increase that is already at the
// maximum.
constexpr base::Duration kLogRepeat = std::chrono::seconds(30);

// Without a configured limit the pool's capacity decides, and a capacity of 0 or less still gives
// 1.
int64_t resolveMaxConcurrency(int64_t poolCap, int64_t configured) {
  if (configured > 0) return configured;
  return poolCap > 0 ? poolCap : 1;
}

}  // namespace

// Replaces the whole configuration, so its place in the option list matters: a share split set by
// an earlier option is overwritten.
Option WithConfig(Config cfg) {
  return [cfg = std::move(cfg)](controllerOptions& o) { o.cfg = cfg; };
}
Option WithLogger(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](controllerOptions& o) { o.logger = logger; };
}
Option WithErrorClassifier(std::shared_ptr<ErrorClassifier> classifier) {
  return [classifier = std::move(classifier)](controllerOptions& o) { o.classifier = classifier; };
}
Option WithNetworkMonitor(std::shared_ptr<NetworkMonitor> monitor) {
  return [monitor = std::move(monitor)](controllerOptions& o) { o.monitor = monitor; };
}
Option WithSystemProbe(std::shared_ptr<SystemProbe> probe) {
  return [probe = std::move(probe)](controllerOptions& o) { o.probe = probe; };
}
// Sets the split's figures and also turns splitting on. Put it after WithConfig, which would
// otherwise replace the figures but leave the flag set.
Option WithShareSplit(ShareSplitConfig cfg) {
  return [cfg](controllerOptions& o) {
    o.cfg.ShareSplit = cfg;
    o.useShareSplit = true;
  };
}
Option WithCapProvider(std::shared_ptr<CapProvider> cap) {
  return [cap = std::move(cap)](controllerOptions& o) { o.capProvider = cap; };
}
// Only the address is kept, so the clock must outlive the controller.
Option WithClock(const base::Clock& clock) {
  return [&clock](controllerOptions& o) { o.clock = &clock; };
}

// The three guards that are given the effect evaluator share one instance, the one the controller
// resets in Step and feeds in afterApply.
std::vector<std::shared_ptr<Guard>> DefaultGuards(const Config& cfg, std::shared_ptr<EffectEvaluator> effect,
                                                  const base::Clock& clock) {
  return {NewThrottleGuard(cfg.Throttle, cfg.Quota, clock), NewCPUGuard(cfg.CPU, effect),
          NewQuotaGuard(cfg.Quota, effect),                 NewNetworkGuard(cfg.Network, effect),
          NewCooldownGuard(cfg.Cooldown),                   NewWindupGuard(cfg.Windup),
          NewScaleUpGuard(cfg.ScaleUp, cfg.Quota, cfg.CPU)};
}

// The set used when a cap provider is present. It has no CPU and no quota guard; the provider's
// cap bounds the task through refreshLimits instead.
std::vector<std::shared_ptr<Guard>> TaskLevelGuards(const Config& cfg, std::shared_ptr<EffectEvaluator> effect,
                                                    const base::Clock& clock) {
  return {NewThrottleGuard(cfg.Throttle, cfg.Quota, clock), NewNetworkGuard(cfg.Network, effect),
          NewCooldownGuard(cfg.Cooldown), NewWindupGuard(cfg.Windup),
          NewScaleUpGuard(cfg.ScaleUp, cfg.Quota, cfg.CPU)};
}

// Divides a pool by the small share in thousandths. With 2 or more slots both sides get at least
// one: 10 slots at 300 give 3 and 7, while 4 slots at 100 round down to 0 and are raised to 1 and
// 3. Below 2 slots everything goes to the large side.
std::pair<int64_t, int64_t> splitPool(int64_t total, int64_t smallPermille) {
  if (total < 2) return {0, total};
  int64_t small = clampInt64(total * smallPermille / 1000, 1, total - 1);
  return {small, total - small};
}

// Applies the options in list order to one options value, so a later option wins, then delegates
// to the constructor below.
AdaptiveController::AdaptiveController(std::shared_ptr<MetricsSource> metrics, std::shared_ptr<Actuator> actuator,
                                       const std::vector<Option>& options)
    : AdaptiveController(std::move(metrics), std::move(actuator), [&] {
        controllerOptions o;
        for (const Option& opt : options) opt(o);
        return o;
      }()) {}

AdaptiveController::AdaptiveController(std::shared_ptr<MetricsSource> metrics, std::shared_ptr<Actuator> actuator,
                                       controllerOptions o)
    : metrics_(std::move(metrics)),
      actuator_(std::move(actuator)),
      cfg_(std::move(o.cfg)),
      logger_(o.logger ? o.logger : std::make_shared<noopLogger>()),
      classifier_(o.classifier ? o.classifier : std::make_shared<defaultErrorClassifier>()),
      probe_(o.probe ? o.probe : std::make_shared<noopProbe>()),
      monitor_(o.monitor),
      capProvider_(o.capProvider),
      clock_(*o.clock) {
  // The starting share and concurrency come from the defaults, before any option.
  const Config defaults = DefaultConfig();
  smallSharePermille_ = defaults.ShareSplit.SmallDefault;
  currentConcurrency_ = defaults.MinConcurrency;
  useShareSplit_ = o.useShareSplit;
  // Built before the guards, which receive it, and before the collector and chain that Step relies
  // on.
  effectTracker_ = NewEffectTracker(cfg_.Effect, logger_);
  collector_ = NewCollector(metrics_, probe_, monitor_, cfg_.Smoothing, clock_);
  std::vector<std::shared_ptr<Guard>> guards =
      capProvider_ ? TaskLevelGuards(cfg_, effectTracker_, clock_) : DefaultGuards(cfg_, effectTracker_, clock_);
  for (const auto& g : guards) {
    if (auto tg = std::dynamic_pointer_cast<ThrottleGuard>(g)) throttleGuard_ = tg;
  }
  // A second pass, so that linking the quota guard to the throttle guard does not depend on their
  // order in the list.
  for (const auto& g : guards) {
    if (auto qg = std::dynamic_pointer_cast<QuotaGuard>(g); qg && throttleGuard_) qg->SetThrottleGuard(throttleGuard_);
  }
  chain_ = NewDecisionChain(std::move(guards));
  std::lock_guard<std::mutex> lock(mu_);
  refreshLimits();
  // Starts at half the pool, within the limits: a capacity of 64 gives 32. Tune follows at once so
  // that the pool and the counter agree before the first step.
  currentConcurrency_ = clampInt64(metrics_->PoolCap() / 2, cfg_.MinConcurrency, maxConcurrency_);
  actuator_->Tune(currentConcurrency_);
  logger_->Infof(base::Sprintf("adaptive: init concurrency=%d max=%d", currentConcurrency_, maxConcurrency_));
  observable_->setConcurrency(currentConcurrency_, maxConcurrency_);
  applyPoolLimits();
}

std::shared_ptr<AdaptiveController> NewController(std::shared_ptr<MetricsSource> metrics,
                                                  std::shared_ptr<Actuator> actuator,
                                                  const std::vector<Option>& options) {
  return std::make_shared<AdaptiveController>(std::move(metrics), std::move(actuator), options);
}

// The loop's callback holds a bare this, so the loop is stopped before any member is destroyed.
AdaptiveController::~AdaptiveController() { Stop(); }

// Expects mu_ to be held. The capacity is read anew each time, so a resized pool takes effect at
// the next call.
void AdaptiveController::refreshLimits() {
  maxConcurrency_ = std::max(resolveMaxConcurrency(metrics_->PoolCap(), 0), cfg_.MinConcurrency);
  if (capProvider_) {
    int64_t cap = capProvider_->Cap();
    // The provider can only lower the maximum; a cap of 0 or less means no cap.
    if (cap > 0 && cap < maxConcurrency_) maxConcurrency_ = cap;
  }
  if (currentConcurrency_ > maxConcurrency_) currentConcurrency_ = maxConcurrency_;
}

void AdaptiveController::RefreshLimits() {
  std::lock_guard<std::mutex> lock(mu_);
  refreshLimits();
  applyPoolLimits();
}

// Reads the concurrency at the time of the call, so after an adjustment the line shows the new
// value.
std::string AdaptiveController::prefix() {
  std::string p =
      base::Sprintf("concurrency=%d max=%d pool_cap=%d", currentConcurrency_, maxConcurrency_, metrics_->PoolCap());
  if (auto* id = dynamic_cast<Identifiable*>(metrics_.get())) p = base::Sprintf("task_id=%d %s", id->TaskID(), p);
  return p;
}

void AdaptiveController::Step() {
  std::lock_guard<std::mutex> lock(mu_);
  refreshLimits();
  // A failed collection is only logged; the step goes on with the snapshot that was returned.
  auto [snap, err] = collector_->Collect(base::Background());
  if (err) logger_->Warnf(base::Sprintf("adaptive: collect metrics failed: %v", err.Message()));
  observable_->setRunning(snap.Running);
  observable_->setConcurrency(currentConcurrency_, maxConcurrency_);
  observable_->setSmallShare(smallSharePermille_);
  if (useShareSplit_) adjustShare(snap.BWUtil, snap.QPSUtil, snap.CPU);
  // Runs before the chain so that the guards, which share this tracker, already see it reset once
  // bandwidth, QPS and CPU are all below their cutoffs.
  if (snap.BWUtil < cfg_.Quota.ThrottleUtilCutoff && snap.QPSUtil < cfg_.Quota.ThrottleUtilCutoff &&
      snap.CPU < cfg_.CPU.BackoffStop) {
    effectTracker_->Reset();
  }
  GuardContext ctx;
  // The snapshot's time serves as now for the whole step, so the decision, the backoff times and
  // the log limits agree.
  ctx.Now = snap.Timestamp;
  ctx.Snapshot = snap;
  ctx.LastBackoff = lastBackoff_;
  ctx.LastAdjust = lastAdjust_;
  ctx.LastAdjustIncrease = lastAdjustIncrease_;
  ctx.LastQuotaBackoff = lastQuotaBackoff_;
  ctx.LastNetworkBackoff = lastNetworkBackoff_;
  ctx.LastThrottleBackoff = lastThrottleBackoff_;
  ctx.CurrentConcurrency = currentConcurrency_;
  Decision d = chain_->Evaluate(ctx);
  const int64_t oldConc = currentConcurrency_;
  // Increases are left out here because applyDecision logs them, whether applied or capped.
  if (d.Action != ActionIncrease) logDecision(d, snap);
  observable_->recordDecision(d);
  lastDecision_ = d;
  // True only when the concurrency really changed, so a decrease without effect does not start a
  // new backoff period.
  if (applyDecision(d, snap.Timestamp, snap, d.Source)) {
    afterApply(d, snap.Timestamp, snap, oldConc, currentConcurrency_);
    observable_->setConcurrency(currentConcurrency_, maxConcurrency_);
  } else if (d.Action == ActionDecrease && d.Source == "ThrottleGuard" && throttleGuard_) {
    // Already at the minimum: the counted throttling errors are spent all the same, or the
    // throttle guard would answer with the same decrease on every step and nothing could grow.
    throttleGuard_->Consume(snap.Timestamp);
  }
  // The ratios exist only for this monitor type; another NetworkMonitor leaves the two figures
  // untouched. The baseline is 0 until learned, hence the check before dividing.
  if (auto* nm = dynamic_cast<NetworkHealthMonitor*>(monitor_.get())) {
    MonitorSnapshot ms = nm->Snapshot();
    observable_->setNetworkRTTRatio(ms.RTTRatio);
    if (ms.ThroughputBaseline > 0) observable_->setNetworkThroughputRatio(ms.ThroughputEMA / ms.ThroughputBaseline);
  }
  // Runs even when the decision changed nothing, since the limits or the share may have moved
  // earlier in the step.
  applyPoolLimits();
}

// Drops a decision that repeats the last logged one within 30 s: at 29 s it is dropped, at 30 s it
// is written again. A change in action, reason, concurrency, maximum or running count logs at
// once.
void AdaptiveController::logDecision(const Decision& d, const Snapshot& snap) {
  const bool same = decisionLogged_ && d.Action == lastGuardDecisionAction_ && d.Reason == lastGuardDecisionReason_ &&
                    currentConcurrency_ == lastGuardDecisionConc_ && maxConcurrency_ == lastGuardDecisionMax_ &&
                    snap.Running == lastGuardDecisionRunning_;
  if (same && snap.Timestamp.Sub(lastGuardDecisionLoggedAt_) < kLogRepeat) return;
  decisionLogged_ = true;
  lastGuardDecisionAction_ = d.Action;
  lastGuardDecisionReason_ = d.Reason;
  lastGuardDecisionConc_ = currentConcurrency_;
  lastGuardDecisionMax_ = maxConcurrency_;
  lastGuardDecisionRunning_ = snap.Running;
  lastGuardDecisionLoggedAt_ = snap.Timestamp;
  logger_->Debugf(base::Sprintf("adaptive: guard_decision %s action=%s reason=%s concurrency=%d max=%d running=%d",
                                prefix(), String(d.Action), d.Reason, currentConcurrency_, maxConcurrency_,
                                snap.Running));
}

// Turns a decision into a new concurrency and reports whether it changed. An increase adds Step; a
// decrease multiplies and rounds down, so 10 * 0.85 = 8.5 becomes 8. The guard name is used only
// for the log.
bool AdaptiveController::applyDecision(const Decision& d, const base::Time& now, const Snapshot& snap,
                                       const std::string& guard) {
  if (d.Action != ActionIncrease && d.Action != ActionDecrease) return false;
  const int64_t oldConc = currentConcurrency_;
  const int64_t target = d.Action == ActionIncrease
                             ? oldConc + d.Step
                             : static_cast<int64_t>(static_cast<double>(oldConc) * d.Factor);
  const int64_t next = clampInt64(target, cfg_.MinConcurrency, maxConcurrency_);
  if (next != oldConc) {
    currentConcurrency_ = next;
    actuator_->Tune(next);
    lastAdjust_ = now;
    lastAdjustIncrease_ = d.Action == ActionIncrease;
    logger_->Infof(base::Sprintf(
        "adaptive: apply_adjust %s %d->%d reason=%s(%s) running=%d bw_util=%.2f qps_util=%.2f cpu=%.2f%%", prefix(),
        oldConc, next, d.Reason, guard, snap.Running, snap.BWUtil, snap.QPSUtil, snap.CPU));
    return true;
  }
  // The increase met the maximum. This could recur on each step, so it is logged at most once per
  // 30 s.
  if (d.Action == ActionIncrease && !Within(now, lastCappedLoggedAt_, kLogRepeat)) {
    lastCappedLoggedAt_ = now;
    logger_->Debugf(base::Sprintf("adaptive: no_change concurrency=%d reason=%s (capped)", currentConcurrency_,
                                  d.Reason));
  }
  return false;
}

// Call only after applyDecision returned true. The source strings must match the names the guards
// put in their decisions, or the backoff time for that guard is not kept.
void AdaptiveController::afterApply(const Decision& d, const base::Time& now, const Snapshot& snap,
                                    int64_t oldConc, int64_t newConc) {
  if (d.Action == ActionDecrease) {
    effectTracker_->RecordBackoff(now, d.Source, oldConc, newConc, snap);
    lastBackoff_ = now;
    if (d.Source == "QuotaGuard") lastQuotaBackoff_ = now;
    if (d.Source == "NetworkGuard") lastNetworkBackoff_ = now;
    if (d.Source == "ThrottleGuard") lastThrottleBackoff_ = now;
  }
  // Spends the counted throttling errors, so that the same errors do not cause a second cut.
  if (d.Source == "ThrottleGuard" && throttleGuard_) throttleGuard_->Consume(now);
}

Decision AdaptiveController::LastDecision() {
  std::lock_guard<std::mutex> lock(mu_);
  return lastDecision_;
}

// Reacts to a throttling error without waiting for the next step; other errors return before the
// lock is taken.
void AdaptiveController::ObserveError(const base::Error& err) {
  if (!err || !classifier_ || !classifier_->IsThrottle(err) || !throttleGuard_) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the checks below, so an error that arrives during the cooldown still counts
  // for a later decision.
  throttleGuard_->RecordThrottle(classifier_->GetRetryAfter(err));
  const base::Time now = clock_.Now();
  if (!lastBackoff_.IsZero() && now.Sub(lastBackoff_) <= cfg_.Cooldown) return;
  const int64_t running = metrics_->PoolRunning();
  if (running > 0 &&
      static_cast<int64_t>(static_cast<double>(running) * cfg_.Windup.Ratio * 1.5) < currentConcurrency_) {
    logger_->Debugf(
        base::Sprintf("adaptive: fast_path_windup_skip concurrency=%d running=%d", currentConcurrency_, running));
    return;
  }
  GuardContext ctx;
  ctx.Now = now;
  // Uses the collector's last snapshot; collecting here would add a measurement outside the
  // regular cycle.
  ctx.Snapshot = collector_->LastSnapshot();
  ctx.LastBackoff = lastBackoff_;
  Decision d = throttleGuard_->Check(ctx);
  if (d.Action != ActionDecrease) return;
  observable_->recordDecision(d);
  lastDecision_ = d;
  const int64_t oldConc = currentConcurrency_;
  if (applyDecision(d, now, ctx.Snapshot, "ThrottleGuard")) {
    afterApply(d, now, ctx.Snapshot, oldConc, currentConcurrency_);
    observable_->setConcurrency(currentConcurrency_, maxConcurrency_);
    applyPoolLimits();
  }
}

// Does nothing unless splitting is on and the actuator can take separate limits. Call it after a
// change of concurrency or share, with mu_ held.
void AdaptiveController::applyPoolLimits() {
  if (!useShareSplit_) return;
  auto* split = dynamic_cast<SplitPoolActuator*>(actuator_.get());
  if (split == nullptr) return;
  auto [small, large] = splitPool(currentConcurrency_, smallSharePermille_);
  split->UpdateSizeLimits(small, large);
}

// Moves the small share by at most two steps per call. Pool occupancy is judged first; quotas and
// CPU are consulted only if it gives no answer.
void AdaptiveController::adjustShare(double bwUtil, double qpsUtil, double cpu) {
  // With fewer than 3 slots the one slot kept for each side leaves nothing to shift.
  if (currentConcurrency_ < 3) return;
  const ShareSplitConfig& s = cfg_.ShareSplit;
  const int64_t old = smallSharePermille_;
  int64_t share = old;
  int64_t smallIn = 0, largeIn = 0;
  bool decided = false;
  if (auto* obs = dynamic_cast<SizePoolObserver*>(actuator_.get())) {
    std::tie(smallIn, largeIn) = obs->SizePoolInflight();
    auto [S, L] = splitPool(currentConcurrency_, share);
    // A side with a single slot is not called idle or underused, as splitPool would not take that
    // slot away.
    const bool smallIdle = smallIn == 0 && S > 1, largeIdle = largeIn == 0 && L > 1;
    const bool smallFull = S > 0 && smallIn >= S, largeFull = L > 0 && largeIn >= L;
    const bool smallUnder = S > 1 && smallIn > 0 && static_cast<double>(smallIn) / static_cast<double>(S) < 0.5;
    const bool largeUnder = L > 1 && largeIn > 0 && static_cast<double>(largeIn) / static_cast<double>(L) < 0.5;
    const bool smallOver = S > 0 && static_cast<double>(smallIn) / static_cast<double>(S) >= 0.8;
    const bool largeOver = L > 0 && static_cast<double>(largeIn) / static_cast<double>(L) >= 0.8;
    // Counts steps in a row and falls back to 0 as soon as the condition breaks, so one odd
    // reading moves nothing. A move does not reset it, so the shift goes on while the condition
    // lasts.
    auto streak = [](int& c, bool holds) { c = holds ? c + 1 : 0; };
    streak(consecutiveSmallIdle_, smallIdle);
    streak(consecutiveLargeIdle_, largeIdle);
    streak(consecutiveSmallFull_, smallFull);
    streak(consecutiveLargeFull_, largeFull);
    streak(consecutiveSmallUnderun_, smallUnder);
    streak(consecutiveLargeUnderun_, largeUnder);
    decided = true;
    // An idle side facing a full one moves two steps. This pair is tested before the plain idle
    // branches, which would otherwise catch it and move only one.
    if (consecutiveSmallIdle_ >= 2 && consecutiveLargeFull_ >= 2) {
      share -= 2 * s.AdjustStep;
    } else if (consecutiveLargeIdle_ >= 2 && consecutiveSmallFull_ >= 2) {
      share += 2 * s.AdjustStep;
    } else if (consecutiveSmallIdle_ >= 2) {
      share -= s.AdjustStep;
    } else if (consecutiveLargeIdle_ >= 2) {
      share += s.AdjustStep;
    } else if (consecutiveSmallUnderun_ >= 3 && largeOver) {
      share -= s.AdjustStep;
    } else if (consecutiveLargeUnderun_ >= 3 && smallOver) {
      share += s.AdjustStep;
    } else {
      decided = false;
    }
  }
  if (!decided) {
    const int64_t bwQuota = metrics_->BandwidthQuota(), qpsQuota = metrics_->QpsQuota();
    // Both quotas must exist: without one its utilisation is reported as 0 and would pass for
    // spare room.
    if (bwQuota > 0 && qpsQuota > 0 && bwUtil >= s.BwHighUtil && qpsUtil < s.QpsLowUtil) {
      share += s.AdjustStep;
    } else if (bwQuota > 0 && qpsQuota > 0 && qpsUtil >= s.QpsHighUtil && bwUtil < s.BwLowUtil) {
      share -= s.AdjustStep;
    } else if (cpu > s.CpuDecrease) {
      share -= s.AdjustStep;
    } else {
      return;
    }
  }
  // At a bound the share stays as it was, and the return below keeps the log quiet.
  smallSharePermille_ = clampInt64(share, s.Min, s.Max);
  if (smallSharePermille_ == old) return;
  logger_->Infof(base::Sprintf(
      "adaptive: adjust_share old=%d new=%d bw_util=%.2f qps_util=%.2f cpu=%.2f%% small_inflight=%d large_inflight=%d",
      old, smallSharePermille_, bwUtil, qpsUtil, cpu, smallIn, largeIn));
  observable_->setSmallShare(smallSharePermille_);
}

void AdaptiveController::Start(const base::Context& ctx) {
  loop_.Start(ctx, cfg_.Interval, [this] { Step(); }, logger_, "adaptive");
}

void AdaptiveController::Stop() { loop_.Stop(); }

}  // namespace adaptive
