/*
 * Shares one global concurrency cap among an agent's tasks and adapts it to load. On each loop
 * tick adjust() collects a snapshot, lets the guards or agentScaleUp decide on a change, applies
 * it to globalCap_, then weighs the tasks by demand and hands the cap out through their handles.
 * Tasks come and go from other calls meanwhile, so mu_ covers the task map and the cap. The
 * helpers adjust() calls after locking do not lock again, as mu_ is not recursive. A task counts
 * towards demand only once it is bound to its metrics.
 */
#include "pkg/adaptive/agent_controller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "lib/base/fmt.h"

namespace adaptive {

namespace {

// The shortest gap between repeats of the same diagnostic, so a lasting condition does not log on
// every tick.
constexpr base::Duration kLogRepeat = std::chrono::seconds(30);

// Options run in list order, so a later one overrides an earlier one for the same field.
agentOptions Apply(const std::vector<AgentOption>& options) {
  agentOptions o;
  for (const AgentOption& opt : options) opt(o);
  return o;
}

}  // namespace

AgentOption WithAgentLogger(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](agentOptions& o) { o.logger = logger; };
}
AgentOption WithAgentProbe(std::shared_ptr<SystemProbe> probe) {
  return [probe = std::move(probe)](agentOptions& o) { o.probe = probe; };
}
// Keeps only the address, so the clock must outlive the controller built with it.
AgentOption WithAgentClock(const base::Clock& clock) {
  return [&clock](agentOptions& o) { o.clock = &clock; };
}

// The options are applied twice because clock_ is bound in the initialiser list, before the body's
// o exists. The global cap starts at the minimum and grows from there by decisions.
AgentController::AgentController(std::shared_ptr<AgentMetricsSource> agentMetrics,
                                 const std::vector<AgentOption>& options)
    : agentMetrics_(std::move(agentMetrics)), clock_(*Apply(options).clock) {
  agentOptions o = Apply(options);
  logger_ = o.logger ? o.logger : std::make_shared<noopLogger>();
  probe_ = o.probe ? o.probe : std::make_shared<noopProbe>();
  globalCap_ = cfg_.MinConcurrency;
  effectTracker_ = NewEffectTracker(cfg_.Effect, logger_);
  collector_ = NewCollector(std::make_shared<agentMetricsAdapter>(agentMetrics_), probe_, nullptr, cfg_.Smoothing,
                            clock_);
  cpuGuard_ = NewCPUGuard(cfg_.CPU, effectTracker_);
  quotaGuard_ = NewQuotaGuard(cfg_.Quota, effectTracker_);
  cooldown_ = NewCooldownGuard(cfg_.Cooldown);
}

std::shared_ptr<AgentController> NewAgentController(std::shared_ptr<AgentMetricsSource> agentMetrics,
                                                    const std::vector<AgentOption>& options) {
  return std::make_shared<AgentController>(std::move(agentMetrics), options);
}

// Joins the loop thread before the members go away, since its step uses them through this.
AgentController::~AgentController() { Stop(); }

// The floor keeps the upper bound from falling below MinConcurrency, even when the pools report a
// total of 0.
void AgentController::refreshMaxGlobalCap() {
  maxGlobalCap_ = std::max(agentMetrics_->TotalPoolCap(), cfg_.MinConcurrency);
}

// Creates a handle that is not bound yet, so the caller has one before its metrics exist; BindTask
// completes it. A second call with the same id puts a new handle in the map, and the old one no
// longer receives caps.
std::shared_ptr<TaskHandle> AgentController::AllocateTask(int64_t taskID) {
  std::lock_guard<std::mutex> lock(mu_);
  auto h = std::make_shared<TaskHandle>(taskID, cfg_.MinConcurrency);
  tasks_[taskID] = h;
  logger_->Infof(base::Sprintf("agent_adaptive: allocated task %d (total tasks=%d)", taskID, tasks_.size()));
  return h;
}

void AgentController::BindTask(int64_t taskID, std::shared_ptr<MetricsSource> metrics,
                               std::shared_ptr<Actuator> actuator) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tasks_.find(taskID);
  if (it == tasks_.end()) {
    logger_->Warnf(base::Sprintf("agent_adaptive: BindTask called for unknown task %d", taskID));
    return;
  }
  it->second->metrics_ = std::move(metrics);
  it->second->actuator_ = std::move(actuator);
  // Set after the metrics and the actuator, so whoever sees the task as bound also finds them in
  // place.
  it->second->bound_.store(true);
  refreshMaxGlobalCap();
  updateWeights();
  // Shares are recomputed at once, so the new task need not wait for the next tick.
  distributeCap();
  logger_->Infof(base::Sprintf("agent_adaptive: bound task %d with metrics/actuator", taskID));
}

// Allocation and binding in one step. Unlike BindTask it does not redistribute, so the handle
// keeps its starting cap until the next distribution.
std::shared_ptr<TaskHandle> AgentController::RegisterTask(int64_t taskID, std::shared_ptr<MetricsSource> metrics,
                                                          std::shared_ptr<Actuator> actuator) {
  std::lock_guard<std::mutex> lock(mu_);
  auto h = std::make_shared<TaskHandle>(taskID, cfg_.MinConcurrency);
  h->metrics_ = std::move(metrics);
  h->actuator_ = std::move(actuator);
  h->bound_.store(true);
  tasks_[taskID] = h;
  refreshMaxGlobalCap();
  logger_->Infof(base::Sprintf("agent_adaptive: registered task %d (total tasks=%d)", taskID, tasks_.size()));
  return h;
}

// An unknown id changes nothing. The share set free goes to the other tasks at the next
// distribution.
void AgentController::UnregisterTask(int64_t taskID) {
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.erase(taskID);
  logger_->Infof(base::Sprintf("agent_adaptive: unregistered task %d (total tasks=%d)", taskID, tasks_.size()));
}

int64_t AgentController::GlobalCap() {
  std::lock_guard<std::mutex> lock(mu_);
  return globalCap_;
}

// Takes mu_, so code that already holds it uses taskCount() instead; calling this one there would
// deadlock.
int AgentController::TaskCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(tasks_.size());
}

void AgentController::adjust() {
  // Collected before mu_ is taken, so a slow metrics source does not block callers that register
  // or bind tasks.
  auto [snap, err] = collector_->Collect(base::Background());
  const base::Time now = clock_.Now();
  if (err) {
    if (lastEnterErrLog_.IsZero() || now.Sub(lastEnterErrLog_) >= kLogRepeat) {
      lastEnterErrLog_ = now;
      logger_->Debugf(base::Sprintf("agent_adaptive: adjust_enter err=%v ts_zero=%v", err.Message(),
                                    snap.Timestamp.IsZero() ? "true" : "false"));
    }
    logger_->Warnf(base::Sprintf("agent_adaptive: collect metrics failed: %v", err.Message()));
  }
  // An error alone does not end the tick: a snapshot with a timestamp is still used, and one
  // without is not.
  if (snap.Timestamp.IsZero()) return;
  std::lock_guard<std::mutex> lock(mu_);
  int bound = 0;
  for (const auto& [id, h] : tasks_) bound += h->Bound() ? 1 : 0;
  if (bound == 0) {
    const int total = static_cast<int>(tasks_.size());
    // Logged at once when the number of tasks changes, otherwise at most every 30 seconds.
    if (total != lastSkipTotalTasks_ || lastSkipLog_.IsZero() || now.Sub(lastSkipLog_) >= kLogRepeat) {
      lastSkipTotalTasks_ = total;
      lastSkipLog_ = now;
      logger_->Debugf(base::Sprintf("agent_adaptive: adjust skip: boundTasks=0 totalTasks=%d", total));
    }
    return;
  }
  ++diagTick_;
  if (verbose()) {
    logger_->Infof(base::Sprintf("agent_adaptive: tick#%d global_cap=%d max_global_cap=%d tasks=%d/%d qps_quota=%d",
                                 diagTick_, globalCap_, maxGlobalCap_, bound, tasks_.size(), snap.QPSQuota));
  }
  refreshMaxGlobalCap();
  // The pools may have shrunk since the last tick, so the cap is cut before the guards see it.
  globalCap_ = std::min(globalCap_, maxGlobalCap_);
  // All three readings must be low; a single busy resource keeps the tracker's state.
  if (snap.BWUtil < cfg_.Quota.ThrottleUtilCutoff && snap.QPSUtil < cfg_.Quota.ThrottleUtilCutoff &&
      snap.CPU < cfg_.CPU.BackoffStop) {
    effectTracker_->Reset();
  }
  if (verbose() || snap.BWUtil >= 2 || snap.QPSUtil >= 2) {
    logger_->Debugf(base::Sprintf("agent_adaptive: bw_diag emaBW=%.0f bwQuota=%d bwUtil=%.3f qps=%.0f qpsQuota=%d "
                                  "qpsUtil=%.3f",
                                  snap.BW, snap.BWQuota, snap.BWUtil, snap.QPS, snap.QPSQuota, snap.QPSUtil));
  }
  GuardContext ctx;
  ctx.Now = snap.Timestamp;
  ctx.Snapshot = snap;
  ctx.LastBackoff = lastBackoff_;
  ctx.LastAdjust = lastAdjust_;
  ctx.LastAdjustIncrease = lastAdjustIncrease_;
  ctx.LastQuotaBackoff = lastQuotaBackoff_;
  ctx.CurrentConcurrency = globalCap_;
  Decision d = evaluateAgentGuards(ctx);
  const int64_t old = globalCap_;
  if (applyAgentDecision(d, snap)) {
    logger_->Infof(base::Sprintf("agent_adaptive: global_cap %d->%d reason=%s bw_util=%.2f qps_util=%.2f cpu=%.2f%%",
                                 old, globalCap_, d.Reason, snap.BWUtil, snap.QPSUtil, snap.CPU));
  } else if (verbose()) {
    logger_->Debugf(base::Sprintf("agent_adaptive: no_change global_cap=%d max_global_cap=%d bound_tasks=%d "
                                  "action=%s reason=%s bw_util=%.2f qps_util=%.2f",
                                  globalCap_, maxGlobalCap_, bound, String(d.Action), d.Reason, snap.BWUtil,
                                  snap.QPSUtil));
  }
  // Done even when the cap did not change, because demand may have moved between tasks. The
  // weights must be fresh before distributeCap reads them.
  updateWeights();
  distributeCap();
}

// The order sets the priority: cooldown, then CPU, then quota, and the first terminal answer wins,
// apart from the exemption for small caps below. Growth is considered only when no guard holds it
// back.
Decision AgentController::evaluateAgentGuards(const GuardContext& ctx) {
  Decision cool = cooldown_->Check(ctx);
  if (IsTerminal(cool.Action)) return cool;
  Decision cpu = cpuGuard_->Check(ctx);
  if (IsTerminal(cpu.Action)) {
    cpu.Source = "CPUGuard";
    return cpu;
  }
  Decision quota = quotaGuard_->Check(ctx);
  if (!IsTerminal(quota.Action)) return agentScaleUp(ctx);
  if (quota.Action == ActionDecrease) {
    // With 3 tasks and a per-task minimum of 4 the zone is 24. A cap of 20 at bwUtil 1.5 ignores
    // the decrease and may grow; at 2.1 the decrease stands.
    const int64_t zone = 2 * cfg_.ScaleUp.MinCapPerTaskForGapCheck * taskCount();
    const double bwUtil = ctx.Snapshot.BWUtil;
    if (globalCap_ <= zone && bwUtil < 2.0) {
      logger_->Infof(base::Sprintf(
          "agent_adaptive: [FIX-16] floor_exempt globalCap=%d <= zone=%d bwUtil=%.2f, falling through to agentScaleUp",
          globalCap_, zone, bwUtil));
      return agentScaleUp(ctx);
    }
    if (globalCap_ <= zone) {
      logger_->Infof(base::Sprintf("agent_adaptive: [FIX-18b] floor_exempt BLOCKED: globalCap=%d <= zone=%d but "
                                   "bwUtil=%.2f >= 2.0, respecting decrease",
                                   globalCap_, zone, bwUtil));
    }
  }
  // applyAgentDecision compares this exact string to record a quota backoff, so both places must
  // change together.
  quota.Source = "QuotaGuard";
  return quota;
}

// Picks a growth step from the first rule that fits, so the order of the checks matters. CPU can
// veto growth outright; warm-up and very small caps get the minimum step before quota use is
// looked at.
Decision AgentController::agentScaleUp(const GuardContext& ctx) const {
  const Snapshot& s = ctx.Snapshot;
  const ScaleUpConfig& su = cfg_.ScaleUp;
  auto up = [](int64_t step, std::string reason) {
    return Decision{ActionIncrease, 0, step, std::move(reason), "AgentScaleUp"};
  };
  if (s.CPU >= cfg_.CPU.IncreaseStop) return {ActionNoop, 0, 0, "agent_cpu_stop", ""};
  if (s.Warmup) return up(su.MinStep, "agent_warmup");
  const int64_t n = taskCount();
  const int64_t avgCapPerTask = globalCap_ / n;
  if (avgCapPerTask < su.MinCapPerTaskForGapCheck) return up(su.MinStep, "agent_low_cap_bypass");
  // With 30 running, 4 tasks, a multiplier of 2 and a per-task minimum of 10 this is max(60, 40) =
  // 60. Below it growth follows the quota gap; from there on it is linear.
  const int64_t headroomCap =
      std::max(static_cast<int64_t>(static_cast<double>(std::max(s.Running, n)) * su.AgentHeadroomMultiplier),
               n * su.MinCapPerTaskForGapCheck);
  if (globalCap_ >= headroomCap) {
    // A cap of 70 with a factor of 0.05 gives 3.5, cut to 3, or MinStep if that is larger.
    return up(std::max(su.MinStep, static_cast<int64_t>(static_cast<double>(globalCap_) * su.AgentHeadroomLinearFactor)),
              "agent_headroom_linear");
  }
  // The gap is the smaller distance to the target over the resources that have a quota, and at
  // most 1. With a target of 0.9, bandwidth at 0.6 and QPS at 0.8 it is about 0.1. It is zero or
  // less once either one reaches the target.
  double gap = 1;
  if (s.BWQuota > 0) gap = std::min(1.0, su.IncreaseTargetUtil - s.BWUtil);
  if (s.QPSQuota > 0) gap = std::min(gap, su.IncreaseTargetUtil - s.QPSUtil);
  if (s.BWQuota <= 0 && s.QPSQuota <= 0) return up(su.MinStep, "agent_no_quota");
  if (gap > 0) {
    // A cap of 50, a factor of 0.5 and a gap of 0.3 give 7.5, rounded up to 8. If the maximum cap
    // is 400 and the divisor 100, maxStep is 4 (given a MinStep of at most 4), so the step becomes
    // 4.
    const int64_t step = std::max(
        static_cast<int64_t>(std::ceil(static_cast<double>(globalCap_) * su.IncreaseFactor * gap)), su.MinStep);
    const int64_t maxStep = std::max(su.MinStep, maxGlobalCap_ / static_cast<int64_t>(su.StepMaxDivisor));
    return up(std::min(step, maxStep), "agent_scale_up");
  }
  // With no gap left, tasks averaging no more than twice the per-task minimum still get the
  // minimum step; richer ones stay where they are.
  const int64_t starved = 2 * su.MinCapPerTaskForGapCheck;
  if (avgCapPerTask > starved) return {ActionNoop, 0, 0, "agent_gap_zero", ""};
  return up(su.MinStep, base::Sprintf("agent_quota_starved_recovery: gap=%.2f but avgCap=%d <= %d", gap,
                                      avgCapPerTask, starved));
}

// Returns true only when the cap really changed. Otherwise no timestamp moves, so a decision
// swallowed by the limits does not count as an adjustment for the guards.
bool AgentController::applyAgentDecision(const Decision& d, const Snapshot& snap) {
  if (d.Action != ActionIncrease && d.Action != ActionDecrease) return false;
  const base::Time now = snap.Timestamp;
  const int64_t old = globalCap_;
  int64_t desired = d.Action == ActionIncrease ? old + d.Step
                                               : static_cast<int64_t>(static_cast<double>(old) * d.Factor);
  int64_t minGlobal = std::max(cfg_.MinConcurrency * taskCount(), cfg_.MinConcurrency);
  // A decrease has a higher floor where the gap-check minimum exceeds MinConcurrency: for 3 tasks
  // with minimums of 4 and 2, it stops at 12 rather than 6.
  if (d.Action == ActionDecrease) minGlobal = std::max(minGlobal, taskCount() * cfg_.ScaleUp.MinCapPerTaskForGapCheck);
  desired = clampInt64(desired, minGlobal, maxGlobalCap_);
  if (desired == old) return false;
  globalCap_ = desired;
  lastAdjust_ = now;
  lastAdjustIncrease_ = d.Action == ActionIncrease;
  if (d.Action == ActionDecrease) {
    effectTracker_->RecordBackoff(now, d.Source, old, desired, snap);
    lastBackoff_ = now;
    if (d.Source == "QuotaGuard") lastQuotaBackoff_ = now;
  }
  return true;
}

// Demand is the running share of a task's current cap. With 8 of 10 running and an idle neighbour,
// the demands are 0.8 and 0.1 and the weights about 0.89 and 0.11.
void AgentController::updateWeights() {
  double total = 0;
  for (auto& [id, h] : tasks_) {
    if (!h->Bound()) continue;
    const int64_t cap = h->capVal_.load();
    double demand = cap > 0 ? static_cast<double>(h->metrics_->PoolRunning()) / static_cast<double>(cap) : 0;
    // The floor leaves an idle task some weight, so it can get more than the bare minimum and pick
    // up work again.
    demand = std::max(demand, 0.1);
    h->weight_ = demand;
    total += demand;
  }
  if (total <= 0) return;
  for (auto& [id, h] : tasks_) h->weight_ /= total;
}

void AgentController::distributeCap() {
  if (tasks_.empty()) return;
  const int64_t minPerTask = cfg_.MinConcurrency;
  const int64_t n = static_cast<int64_t>(tasks_.size());
  // Every task keeps its minimum; the rest of the global cap goes by the bound tasks' weights
  // (a task not bound yet has no demand to weigh), in whole workers, the remainders to the
  // largest fractions, so the caps handed out add up to the global cap and never past it.
  const int64_t remaining = std::max<int64_t>(0, globalCap_ - n * minPerTask);
  // Summed again over bound tasks only, so that their shares add up to 1.
  double totalWeight = 0;
  for (auto& [id, h] : tasks_) {
    if (h->Bound()) totalWeight += h->weight_;
  }
  struct share {
    TaskHandle* h;
    int64_t cap;
    double fraction;
  };
  std::vector<share> shares;
  shares.reserve(tasks_.size());
  int64_t allocated = 0;
  for (auto& [id, h] : tasks_) {
    // If no bound task has weight, the rest is split evenly over all tasks.
    const double w = totalWeight > 0 ? (h->Bound() ? h->weight_ / totalWeight : 0) : 1.0 / static_cast<double>(n);
    const double exact = static_cast<double>(remaining) * w;
    const int64_t whole = std::min<int64_t>(remaining, static_cast<int64_t>(std::floor(exact)));
    shares.push_back({h.get(), whole, exact - static_cast<double>(whole)});
    allocated += whole;
  }
  // Equal fractions: the last tasks first (as the whole remainder used to go to the last).
  std::vector<share*> byFraction;
  // Pointers into shares are taken only after it has stopped growing, so they stay valid.
  for (auto it = shares.rbegin(); it != shares.rend(); ++it) byFraction.push_back(&*it);
  // The sort must be stable to keep the reversed order among equal fractions.
  std::stable_sort(byFraction.begin(), byFraction.end(),
                   [](const share* a, const share* b) { return a->fraction > b->fraction; });
  for (size_t i = 0; allocated < remaining && !byFraction.empty(); i = (i + 1) % byFraction.size()) {
    byFraction[i]->cap++;
    allocated++;
  }
  for (const share& sh : shares) sh.h->capVal_.store(minPerTask + sh.cap);
  // Logs during the first ticks and when the global cap differs from the last one logged, so a
  // steady cap stays quiet.
  if (diagTick_ < 4 || globalCap_ != lastDistLogCap_) {
    for (auto& [id, h] : tasks_) {
      logger_->Infof(base::Sprintf("agent_adaptive: distribute task=%d cap=%d weight=%.3f globalCap=%d", id,
                                   h->capVal_.load(), h->weight_, globalCap_));
    }
    lastDistLogCap_ = globalCap_;
  }
}

void AgentController::Start(const base::Context& ctx) {
  // The flag only keeps this message from repeating; loop_ itself ignores a second start.
  if (!started_.exchange(true)) logger_->Infof("agent_adaptive: Start() called, beginning adjustment loop");
  loop_.Start(ctx, cfg_.Interval, [this] { adjust(); }, logger_, "agent_adaptive");
}

// Waits for a running adjust(), which locks mu_, so a caller holding mu_ would deadlock.
void AgentController::Stop() { loop_.Stop(); }

}  // namespace adaptive
