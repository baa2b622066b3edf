/*
 * Keeps a registry of running engines by task id and adds up their figures for the agent-wide
 * controller. The controller pulls those figures through SumsView, which reaches the coordinator
 * by a weak pointer, and each total goes through sum(). Registering and unregistering change the
 * registry first and then tell the controller. The mutex guards the registry alone and is released
 * before any controller or engine is called, because the controller may ask for sums in the middle
 * of such a call.
 */
#include "migrator/agent_adaptive_coordinator.h"

#include "lib/trace/log/logger.h"

namespace migrator {

namespace {

// The coordinator seen by its own controller without owning it (the coordinator owns the
// controller, which reads the sums through this).
class SumsView final : public adaptive::AgentMetricsSource {
 public:
  explicit SumsView(std::weak_ptr<AgentAdaptiveCoordinator> c) : c_(std::move(c)) {}
  int64_t AgentBandwidthQuota() override { return call(&AgentAdaptiveCoordinator::AgentBandwidthQuota); }
  int64_t AgentQpsQuota() override { return call(&AgentAdaptiveCoordinator::AgentQpsQuota); }
  int64_t TotalPoolCap() override { return call(&AgentAdaptiveCoordinator::TotalPoolCap); }
  int64_t TotalPoolRunning() override { return call(&AgentAdaptiveCoordinator::TotalPoolRunning); }
  int64_t TotalReadBytes() override { return call(&AgentAdaptiveCoordinator::TotalReadBytes); }
  int64_t TotalSuccessBytes() override { return call(&AgentAdaptiveCoordinator::TotalSuccessBytes); }
  int64_t TotalSuccessCount() override { return call(&AgentAdaptiveCoordinator::TotalSuccessCount); }
  int64_t TotalTaskConcurrency() override { return call(&AgentAdaptiveCoordinator::TotalTaskConcurrency); }

 private:
  int64_t call(int64_t (AgentAdaptiveCoordinator::*f)()) {
    // Locking the weak pointer keeps the coordinator alive for the length of the call. Once it is
    // gone, the figures read as 0.
    std::shared_ptr<AgentAdaptiveCoordinator> c = c_.lock();
    return c ? ((*c).*f)() : 0;
  }
  std::weak_ptr<AgentAdaptiveCoordinator> c_;
};

}  // namespace

std::shared_ptr<AgentAdaptiveCoordinator> NewAgentAdaptiveCoordinator() {
  trace::log::Infof("agent_adaptive: NewAgentAdaptiveCoordinator called");
  // The constructor is private and open to this friend function, which std::make_shared could not
  // use.
  std::shared_ptr<AgentAdaptiveCoordinator> c(new AgentAdaptiveCoordinator());
  // The view needs a weak pointer to a coordinator that a shared_ptr already owns, so the
  // controller is made here and not in the constructor.
  c->ctrl_ = adaptive::NewAgentController(std::make_shared<SumsView>(c),
                                          {adaptive::WithAgentLogger(std::make_shared<migratorLogger>()),
                                           adaptive::WithAgentProbe(NewProcessSystemProbe())});
  return c;
}

// The two stores are separate, so a reader may briefly see the new bandwidth with the old qps.
void AgentAdaptiveCoordinator::UpdateQuota(int64_t bandwidth, int64_t qps) {
  bandwidthQuota_.store(bandwidth);
  qpsQuota_.store(qps);
}

// Leaves the registry alone, so the sums do not count the task until CompleteRegister.
std::shared_ptr<adaptive::TaskHandle> AgentAdaptiveCoordinator::PreRegister(int64_t taskID) {
  return ctrl_->AllocateTask(taskID);
}

void AgentAdaptiveCoordinator::CompleteRegister(int64_t taskID, std::shared_ptr<AdaptiveEngine> engine) {
  {
    // The lock ends before BindTask: binding reads the sums, and sum() would deadlock on a mutex
    // this thread still held.
    std::lock_guard<std::mutex> lock(mu_);
    tasks_[taskID] = engine;
  }
  ctrl_->BindTask(taskID, engine, engine);
}

// Registers in one call when the engine already exists; an engine recorded earlier under the same
// id is replaced.
std::shared_ptr<adaptive::TaskHandle> AgentAdaptiveCoordinator::RegisterMigrator(
    int64_t taskID, std::shared_ptr<AdaptiveEngine> engine) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_[taskID] = engine;
  }
  return ctrl_->RegisterTask(taskID, engine, engine);
}

void AgentAdaptiveCoordinator::UnregisterMigrator(int64_t taskID) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Erasing first keeps the task out of sums taken during UnregisterTask. An unknown id erases
    // nothing.
    tasks_.erase(taskID);
  }
  ctrl_->UnregisterTask(taskID);
}

template <class F>
int64_t AgentAdaptiveCoordinator::sum(F f) {
  std::map<int64_t, std::shared_ptr<AdaptiveEngine>> engines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The copied shared pointers keep the engines alive while f runs without the lock, even if one
    // is unregistered meanwhile.
    engines = tasks_;
  }
  int64_t total = 0;
  for (const auto& [id, e] : engines) {
    if (e) total += f(*e);
  }
  return total;
}

int64_t AgentAdaptiveCoordinator::TotalPoolCap() {
  return sum([](AdaptiveEngine& e) { return e.PoolCap(); });
}
int64_t AgentAdaptiveCoordinator::TotalPoolRunning() {
  return sum([](AdaptiveEngine& e) { return e.PoolRunning(); });
}
int64_t AgentAdaptiveCoordinator::TotalReadBytes() {
  return sum([](AdaptiveEngine& e) { return e.ReadBytes(); });
}
int64_t AgentAdaptiveCoordinator::TotalSuccessBytes() {
  return sum([](AdaptiveEngine& e) { return e.SuccessBytes(); });
}
int64_t AgentAdaptiveCoordinator::TotalSuccessCount() {
  return sum([](AdaptiveEngine& e) { return e.SuccessCount(); });
}
int64_t AgentAdaptiveCoordinator::TotalTaskConcurrency() {
  return sum([](AdaptiveEngine& e) -> int64_t {
    std::shared_ptr<AdaptiveController> c = e.adaptiveController();
    if (!c || !c->Observable()) return 0;
    // A negative value counts as 0, so tasks reporting 8 and -1 add up to 8.
    return std::max<int64_t>(0, c->Observable()->CurrentConcurrency());
  });
}

}  // namespace migrator
