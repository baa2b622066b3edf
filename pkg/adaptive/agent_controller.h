// The agent-wide controller: keeps one concurrency cap for the whole agent, moves it every cycle
// from the agent's summed throughput, quota utilisation and CPU, and divides it among the
// registered tasks by demand; each task reads its share through its TaskHandle (a CapProvider)
// without a lock. Registration may come from any thread; one loop thread runs the cycles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/thread.h"
#include "pkg/adaptive/adjust_loop.h"
#include "pkg/adaptive/backoff_guards.h"
#include "pkg/adaptive/collector.h"
#include "pkg/adaptive/config.h"
#include "pkg/adaptive/growth_guards.h"
#include "pkg/adaptive/interfaces.h"

namespace adaptive {

class AgentMetricsSource {
 public:
  virtual ~AgentMetricsSource() = default;
  virtual int64_t AgentBandwidthQuota() = 0;  // 0 or less: none
  virtual int64_t AgentQpsQuota() = 0;        // 0 or less: none
  virtual int64_t TotalPoolCap() = 0;
  virtual int64_t TotalPoolRunning() = 0;
  virtual int64_t TotalReadBytes() = 0;
  virtual int64_t TotalSuccessBytes() = 0;
  virtual int64_t TotalSuccessCount() = 0;
  virtual int64_t TotalTaskConcurrency() = 0;
};

// The agent's sums seen as one task's metrics, so that an ordinary collector measures them.
class agentMetricsAdapter final : public MetricsSource {
 public:
  explicit agentMetricsAdapter(std::shared_ptr<AgentMetricsSource> agent) : agent_(std::move(agent)) {}
  int64_t BandwidthQuota() override { return agent_->AgentBandwidthQuota(); }
  int64_t PoolCap() override { return agent_->TotalPoolCap(); }
  int64_t PoolRunning() override { return agent_->TotalPoolRunning(); }
  int64_t QpsQuota() override { return agent_->AgentQpsQuota(); }
  int64_t ReadBytes() override { return agent_->TotalReadBytes(); }
  int64_t SuccessBytes() override { return agent_->TotalSuccessBytes(); }
  int64_t SuccessCount() override { return agent_->TotalSuccessCount(); }

 private:
  std::shared_ptr<AgentMetricsSource> agent_;
};

class AgentController;

// One task's share of the agent-wide cap.
class TaskHandle final : public CapProvider {
 public:
  explicit TaskHandle(int64_t taskID, int64_t cap) : taskID_(taskID), capVal_(cap) {}
  int64_t Cap() override { return capVal_.load(); }
  int64_t TaskID() const { return taskID_; }
  bool Bound() const { return bound_.load(); }

 private:
  friend class AgentController;
  int64_t taskID_;
  std::atomic<int64_t> capVal_;
  double weight_ = 1;  // under the controller's mutex
  std::shared_ptr<MetricsSource> metrics_;
  std::shared_ptr<Actuator> actuator_;
  std::atomic<bool> bound_{false};
};

struct agentOptions {
  std::shared_ptr<Logger> logger;
  std::shared_ptr<SystemProbe> probe;
  const base::Clock* clock = &base::SystemClock();
};
using AgentOption = std::function<void(agentOptions&)>;
AgentOption WithAgentLogger(std::shared_ptr<Logger> logger);
AgentOption WithAgentProbe(std::shared_ptr<SystemProbe> probe);
// The clock of the controller and its collector (tests drive a fake one).
AgentOption WithAgentClock(const base::Clock& clock);

class AgentController {
 public:
  AgentController(std::shared_ptr<AgentMetricsSource> agentMetrics, const std::vector<AgentOption>& options);
  ~AgentController();
  AgentController(const AgentController&) = delete;
  AgentController& operator=(const AgentController&) = delete;

  std::shared_ptr<TaskHandle> AllocateTask(int64_t taskID);
  void BindTask(int64_t taskID, std::shared_ptr<MetricsSource> metrics, std::shared_ptr<Actuator> actuator);
  std::shared_ptr<TaskHandle> RegisterTask(int64_t taskID, std::shared_ptr<MetricsSource> metrics,
                                           std::shared_ptr<Actuator> actuator);
  void UnregisterTask(int64_t taskID);

  // Starts the loop once; it ends when ctx is done or on Stop.
  void Start(const base::Context& ctx);
  void Stop();
  int64_t GlobalCap();
  int TaskCount();
  // One cycle now: the loop's work on each tick.
  void adjust();

 private:
  bool verbose() const { return diagTick_ < 4 || diagTick_ % 10 == 0; }
  int64_t taskCount() const { return std::max<int64_t>(1, static_cast<int64_t>(tasks_.size())); }
  void refreshMaxGlobalCap();
  Decision evaluateAgentGuards(const GuardContext& ctx);
  Decision agentScaleUp(const GuardContext& ctx) const;
  bool applyAgentDecision(const Decision& d, const Snapshot& snap);
  void updateWeights();
  void distributeCap();

  std::shared_ptr<AgentMetricsSource> agentMetrics_;
  Config cfg_ = DefaultConfig();
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<SystemProbe> probe_;
  const base::Clock& clock_;
  std::shared_ptr<EffectEvaluator> effectTracker_;
  std::shared_ptr<CPUGuard> cpuGuard_;
  std::shared_ptr<QuotaGuard> quotaGuard_;
  std::shared_ptr<CooldownGuard> cooldown_;
  std::shared_ptr<Collector> collector_;

  std::mutex mu_;
  std::map<int64_t, std::shared_ptr<TaskHandle>> tasks_;  // by id, ascending
  int64_t globalCap_ = 0;
  int64_t maxGlobalCap_ = 0;
  base::Time lastAdjust_;
  bool lastAdjustIncrease_ = false;
  base::Time lastBackoff_, lastQuotaBackoff_;
  int64_t diagTick_ = 0;
  int64_t lastDistLogCap_ = 0;
  base::Time lastEnterErrLog_, lastSkipLog_;
  int lastSkipTotalTasks_ = 0;

  std::atomic<bool> started_{false};
  AdjustLoop loop_;
};

std::shared_ptr<AgentController> NewAgentController(std::shared_ptr<AgentMetricsSource> agentMetrics,
                                                    const std::vector<AgentOption>& options = {});

}  // namespace adaptive
