// What the agent-wide adaptive controller sees of the agent: the registry of the running engines,
// the agent's sums of their answers, the agent-wide quotas, and each task's registration with the
// controller. Any thread may call it; the sums take no lock of the controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "migrator/adaptive_glue.h"
#include "pkg/adaptive/agent_controller.h"

namespace migrator {

class AgentAdaptiveCoordinator final : public adaptive::AgentMetricsSource,
                                       public std::enable_shared_from_this<AgentAdaptiveCoordinator> {
 public:
  const std::shared_ptr<adaptive::AgentController>& AgentController() const { return ctrl_; }
  void UpdateQuota(int64_t bandwidth, int64_t qps);
  int64_t AgentBandwidthQuota() override { return bandwidthQuota_.load(); }
  int64_t AgentQpsQuota() override { return qpsQuota_.load(); }

  // The task's handle, before its engine is built.
  std::shared_ptr<adaptive::TaskHandle> PreRegister(int64_t taskID);
  // Records the engine, then binds it to its handle (binding sums the pools, this one included).
  void CompleteRegister(int64_t taskID, std::shared_ptr<AdaptiveEngine> engine);
  std::shared_ptr<adaptive::TaskHandle> RegisterMigrator(int64_t taskID, std::shared_ptr<AdaptiveEngine> engine);
  void UnregisterMigrator(int64_t taskID);

  int64_t TotalPoolCap() override;
  int64_t TotalPoolRunning() override;
  int64_t TotalReadBytes() override;
  int64_t TotalSuccessBytes() override;
  int64_t TotalSuccessCount() override;
  int64_t TotalTaskConcurrency() override;

 private:
  friend std::shared_ptr<AgentAdaptiveCoordinator> NewAgentAdaptiveCoordinator();
  AgentAdaptiveCoordinator() = default;
  template <class F>
  int64_t sum(F f);

  std::shared_ptr<adaptive::AgentController> ctrl_;
  std::atomic<int64_t> bandwidthQuota_{0}, qpsQuota_{0};
  std::mutex mu_;  // the registry only
  std::map<int64_t, std::shared_ptr<AdaptiveEngine>> tasks_;
};

std::shared_ptr<AgentAdaptiveCoordinator> NewAgentAdaptiveCoordinator();

}  // namespace migrator
