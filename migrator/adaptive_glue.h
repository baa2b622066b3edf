// What the engine gives its adaptive controller: the log bridge, the error classifier (throttling,
// time-outs, cancellation), the adapter from the stores' request samples to the network monitor,
// the process CPU probe and the controller's construction with its options. All of it is stateless
// or locks for itself; any thread may call it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/vfs/fs.h"
#include "backend/vfs/monitor.h"
#include "pkg/adaptive/interfaces.h"
#include "pkg/adaptive/network_monitor.h"
#include "pkg/adaptive/task_controller.h"

namespace migrator {

// Both > 0: the smaller; else a when a > 0; else b.
int64_t pickMinPositive(int64_t a, int64_t b);

// Lines to the process logger at their own level.
class migratorLogger final : public adaptive::Logger {
 public:
  void Debugf(const std::string& line) override;
  void Infof(const std::string& line) override;
  void Warnf(const std::string& line) override;
};

// Throttling is a kov server answer 429 or 503 (looked for behind a storage WrapError), its
// Retry-After header in whole seconds; time-outs are deadlines, 408s and transport time-outs.
class migratorErrorClassifier final : public adaptive::ErrorClassifier {
 public:
  base::Duration GetRetryAfter(const base::Error& err) override;
  bool IsCanceled(const base::Error& err) override;
  bool IsThrottle(const base::Error& err) override;
  bool IsTimeout(const base::Error& err) override;
};

adaptive::IOSample toAdaptiveIOSample(const backend::vfs::IOSample& s);

// The stores' request samples into the task's network health monitor.
class vfsNetworkMonitorAdapter final : public backend::vfs::LatencyMonitor {
 public:
  explicit vfsNetworkMonitorAdapter(std::shared_ptr<adaptive::NetworkHealthMonitor> m) : m_(std::move(m)) {}
  void Record(const backend::vfs::IOSample& sample, base::Time now) override;

 private:
  std::shared_ptr<adaptive::NetworkHealthMonitor> m_;
};

// The CPU use of this process in percent of the whole machine (of the host when the process
// cannot be read), measured over 100 ms on a thread of its own within the caller's time-out.
class processSystemProbe final : public adaptive::SystemProbe {
 public:
  processSystemProbe(int pid, int numCPU, bool fallback) : pid_(pid), numCPU_(numCPU), fallback_(fallback) {}
  base::Result<double> CollectCPU(base::Duration timeout) override;

 private:
  int pid_;
  int numCPU_;
  bool fallback_;
};

std::shared_ptr<adaptive::SystemProbe> NewProcessSystemProbe();

class AdaptiveController;

// The engine's side of its adaptive controller: metrics source and pool actuator in one.
class AdaptiveEngine : public adaptive::MetricsSource,
                       public adaptive::Identifiable,
                       public adaptive::SplitPoolActuator,
                       public adaptive::SizePoolObserver {
 public:
  // The engine's controller; null without adaptive mode.
  virtual std::shared_ptr<AdaptiveController> adaptiveController() const = 0;
};

struct adaptiveCtrlOpts {
  std::shared_ptr<adaptive::CapProvider> capProvider;
};
using AdaptiveControllerOption = std::function<void(adaptiveCtrlOpts&)>;
AdaptiveControllerOption WithTaskCapProvider(std::shared_ptr<adaptive::CapProvider> cap);

// The per-task controller behind the engine's operations.
class AdaptiveController {
 public:
  explicit AdaptiveController(std::shared_ptr<adaptive::AdaptiveController> ctrl) : ctrl_(std::move(ctrl)) {}
  void Start(const base::Context& ctx) { ctrl_->Start(ctx); }
  void Stop() { ctrl_->Stop(); }
  void ObserveError(const base::Error& err) { ctrl_->ObserveError(err); }
  void RefreshLimits() { ctrl_->RefreshLimits(); }
  const std::shared_ptr<adaptive::Metrics>& Observable() const { return ctrl_->Observable(); }
  adaptive::Decision LastDecision() { return ctrl_->LastDecision(); }

 private:
  std::shared_ptr<adaptive::AdaptiveController> ctrl_;
};

// Builds the task's network monitor (installed in both stores when they accept one), its CPU
// probe and its controller over the engine.
std::shared_ptr<AdaptiveController> NewAdaptiveController(std::shared_ptr<AdaptiveEngine> engine,
                                                          backend::vfs::FsReader* source,
                                                          backend::vfs::FsWriter* target,
                                                          const std::vector<AdaptiveControllerOption>& options = {});

}  // namespace migrator
