// The Agent: the core of the agent process. It keeps the heartbeat with the management service
// under a lease id drawn once per process, checks out the tasks assigned to it, runs one
// migration engine per task with two agent-wide limiters shared by all engines, and serves the
// debug and profiling endpoints. One Agent per process, built by NewAgent and driven by Run.
// Threads: the heartbeat loop, the checkout loop, the system-metrics collector and the two
// servers run at once. The status word and the intervals are atomics; the task map locks for
// itself and every slot of a Task record is swapped whole, so the debug endpoint and the
// heartbeat loss may walk the map while the checkout loop (the only writer) changes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/vfs/fs.h"
#include "common/reader/rate_limiter.h"
#include "common/system_metrics.h"
#include "config/config.h"
#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "migrator/agent/request_log.h"
#include "migrator/agent_adaptive_coordinator.h"
#include "migrator/agent/zelm_client.h"
#include "migrator/migrator.h"
#include "migrator/sync_map.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace tamber::pkg::app {
class RequestContext;
}

namespace migrator::agent {

// The activity status word.
enum class Status : int64_t {
  StatusInit = 0,     // no successful heartbeat yet
  StatusRunning = 1,  // the heartbeat holds; tasks are checked out
  StatusStopped = 2,  // the heartbeat was lost or the agent ends; every engine was cancelled
};
inline constexpr Status StatusInit = Status::StatusInit;
inline constexpr Status StatusRunning = Status::StatusRunning;
inline constexpr Status StatusStopped = Status::StatusStopped;

// The first heartbeat and the first checkout come this long after Run.
inline constexpr base::Duration RequestInterval = 5 * base::Second;
// Intervals the service sends are never shorter than this, so a reply of 0 cannot make a
// tight request loop.
inline constexpr base::Duration kMinServiceInterval = 1 * base::Second;
inline constexpr int64_t DefaultScannerNumber = 1;
// The most scanner workers one engine runs (each is a thread); larger settings are cut to it.
inline constexpr int64_t kMaxScannerNumber = 1024;
// How often a checkout that fell due before the first successful heartbeat looks again.
inline constexpr std::chrono::milliseconds kFirstHeartbeatRecheck{10};
// The shared byte-rate limiter's rate until the first positive quota: 5 GiB/s.
inline constexpr int64_t kInitialBandwidthRate = 5368709120;
// The only task status that keeps a task running.
inline constexpr std::string_view kTransferringStatus = "Transferring";
// The debug server's port when the configuration has no debug section.
inline constexpr int64_t kDefaultDebugPort = 14568;
// The debug server's address when neither the configuration nor the options name one: the
// tasks it shows name objects and paths, so only this host reaches it by default.
inline constexpr std::string_view kDefaultDebugHost = "127.0.0.1";
// What the debug endpoint shows in place of a credential.
inline constexpr std::string_view kSecretMask = "******";

// One checked-out task. Written only by the checkout loop; every slot is swapped whole so that
// a concurrent reader sees either nothing or a complete record (an engine fully built).
struct Task {
  base::AtomicSharedPtr<const manage_api::CheckoutTaskInfo> CheckoutTaskInfo;
  base::AtomicSharedPtr<const manage_api::RunningConfig> RunningConfig;
  base::AtomicSharedPtr<Migrator> migrator;
};

// Settings for tests; the defaults are the agent's.
struct AgentOptions {
  // The wait before the first heartbeat and before the first checkout.
  base::Duration RequestInterval = agent::RequestInterval;
  // The system-metrics collector's sampling interval and its pause between samples.
  base::Duration SysMetricsSample = 200 * base::Millisecond;
  base::Duration SysMetricsPause = 1 * base::Second;
  // The host part of the debug server's address, over the configuration's debug.host: ""
  // takes that one (by default kDefaultDebugHost).
  std::string DebugListenHost;
  // Runs on the checkout loop with a new engine after it was built and before it is published
  // in its task record (tests lose the heartbeat at that moment).
  std::function<void(const std::shared_ptr<Migrator>&)> BeforeEnginePublish;
};

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  Agent(base::Context ctx, int64_t agentId, std::shared_ptr<ZELMClient> client, std::string kovEndpoint,
        AgentOptions opts);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Starts the loops, the collector and the servers, then blocks until the root context is
  // cancelled; returns once the loops and servers have ended. Called once.
  void Run();

  // --- heartbeat (the heartbeat loop's own) -----------------------------------------------------
  // The heartbeat loop; returns "agent stopped" once ctx ends.
  base::Error Ping(const base::Context& ctx);
  // One heartbeat.
  base::Error reportHeartbeat(const base::Context& ctx);
  // Cancels every engine, empties the task map and unregisters the engines from the
  // agent-wide adaptive controller, which keeps running until Run ends.
  void cancel();
  // The agent-wide adaptive coordinator, or null outside adaptive mode.
  const std::shared_ptr<AgentAdaptiveCoordinator>& AdaptiveCoordinator() const { return adaptiveCoord_; }
  // Start the heartbeat and checkout loops under the restarting watcher.
  void runPing();
  void runCheckoutTask();

  // --- task checkout (the checkout loop's own) ------------------------------------------------
  // The checkout loop; returns "agent stopped during task checkout" once the root context ends.
  base::Error CheckoutTask();
  // One checkout cycle.
  base::Error fetchAndProcessTask();
  // Sets the shared limiters from the smallest positive quotas.
  void updateSharedLimiters(const std::vector<manage_api::RunningConfig>& configs);

  // --- storage ----------------------------------------------------------------------------------
  base::Result<backend::vfs::FsReaderPtr> buildSourceFs(const manage_api::TaskAddress* addr);
  base::Result<backend::vfs::FsWriterPtr> buildTargetFs(const manage_api::TaskAddress* addr);

  // --- debug endpoint, profiling server, system metrics ---------------------------------------
  void startSystemMetricsCollection();
  void handleDebugTasks(tamber::pkg::app::RequestContext& c);
  // The "/debug/tasks" document (keys in text order, credentials masked, no final newline).
  base::Result<std::string> debugTasksDocument(bool full);

  // --- read access (tests, diagnostics) ---------------------------------------------------------
  Status GetStatus() const { return status.load(); }
  const std::string& LeaseId() const { return leaseId; }
  int64_t AgentId() const { return agentId; }
  base::Duration PingInterval() const { return base::Duration(pingInterval.load()); }
  int64_t PingActiveRounds() const { return pingActiveRounds.load(); }
  base::Duration CheckoutTaskInterval() const { return base::Duration(checkoutTaskInterval.load()); }
  int64_t BandwidthQuota() const { return bandwidthQuota.load(); }
  int64_t QpsQuota() const { return qpsQuota.load(); }
  int64_t LastPingLatency() const { return lastPingLatency.load(); }
  common::SystemMetrics LatestSysMetrics() const;
  const std::shared_ptr<common::reader::DefaultRateLimit>& BandwidthLimiter() const { return bandwidthLimiter; }
  const std::shared_ptr<common::reader::QpsRateLimit>& QpsLimiter() const { return qpsLimiter; }
  // The engine of a task, or null.
  std::shared_ptr<Migrator> Engine(int64_t taskId) const;
  bool HasTask(int64_t taskId) const { return taskMap.Load(taskId, nullptr); }
  size_t TaskCount() const { return taskMap.Size(); }

 private:
  // A clock whose Sleep ends early when the root context ends: the restarting watcher sleeps on
  // it between runs, so it stops at once with the agent.
  class rootClock final : public base::Clock {
   public:
    explicit rootClock(base::Context ctx) : ctx_(std::move(ctx)) {}
    base::Time Now() const override { return base::SystemClock().Now(); }
    std::chrono::steady_clock::time_point Mono() const override { return base::SystemClock().Mono(); }
    void Sleep(base::Duration d) const override;

   private:
    base::Context ctx_;
  };

  // Runs f as one of the agent's loops: Run waits for every loop to end.
  void trackLoop(const std::function<void()>& f);
  // Counts one loop as ended (also one that could not start).
  void loopEnded();
  void waitLoops();
  // One engine of a kept task: updates it, or builds and starts it.
  void createOrUpdateEngine(const std::shared_ptr<Task>& task);
  void buildEngine(const std::shared_ptr<Task>& task, const manage_api::CheckoutTaskInfo& info,
                   const std::shared_ptr<const manage_api::RunningConfig>& rc);
  // After a checkout fell due before any heartbeat succeeded: re-checks the status every
  // kFirstHeartbeatRecheck for at most one checkout interval, until it is Running; true when
  // the root context ended meanwhile.
  bool awaitFirstHeartbeat();
  struct serverSlot;
  void startDebugServer();
  void startPprofServer();
  // Waits a moment for the slot's server to listen; false when its task ended first (the
  // listen failed) or it took too long.
  static bool waitListening(serverSlot& slot);
  void stopServers();
  std::vector<std::shared_ptr<Task>> snapshotTasks() const;

  // Identity and the way to the service, fixed at construction.
  const base::Context ctx;
  const std::shared_ptr<ZELMClient> client;
  const int64_t agentId = 0;
  const std::string leaseId;
  const std::string kovEndpoint;
  const base::Time startTime;
  const AgentOptions opts_;
  rootClock watchClock_;

  // Heartbeat: written by the heartbeat loop, read by every other task.
  std::atomic<Status> status{StatusInit};
  std::atomic<int64_t> pingInterval;  // nanoseconds
  std::atomic<int64_t> pingActiveRounds{0};
  std::atomic<int64_t> lastPingLatency{0};       // milliseconds
  std::atomic<bool> heartbeatSucceeded_{false};  // read by the checkout loop
  // Counts the calls of cancel(): a checkout answered after one began is not applied.
  std::atomic<uint64_t> cancelRounds_{0};

  // Task checkout: the checkout loop is the only writer of the task map's records.
  std::atomic<int64_t> checkoutTaskInterval;  // nanoseconds
  SyncMap<int64_t, std::shared_ptr<Task>> taskMap;

  // The limiters every engine shares, set from the quotas of the checkout replies.
  std::shared_ptr<common::reader::DefaultRateLimit> bandwidthLimiter;
  std::shared_ptr<common::reader::QpsRateLimit> qpsLimiter;
  std::atomic<int64_t> bandwidthQuota{0};
  std::atomic<int64_t> qpsQuota{0};
  // In adaptive mode (task.enable_adaptive when the agent started): the agent-wide controller of
  // the tasks' caps; null otherwise.
  std::shared_ptr<AgentAdaptiveCoordinator> adaptiveCoord_;

  // Diagnostics: the requests to the service and the events, the collector's latest sample and
  // the two servers.
  const std::shared_ptr<RequestLog> requestLog_ = std::make_shared<RequestLog>();
  common::SystemMetrics latestSysMetrics;  // guarded by sysMetricsMu
  mutable std::shared_mutex sysMetricsMu;
  std::shared_ptr<serverSlot> debugServer_;
  std::shared_ptr<serverSlot> pprofServer_;

  // The loops Run waits for.
  std::mutex loopsMu_;
  std::condition_variable loopsCv_;
  int loops_ = 0;
};

// Builds the agent; starts nothing.
std::shared_ptr<Agent> NewAgent(base::Context ctx, int64_t agentId, std::shared_ptr<ZELMClient> client,
                                std::string kovEndpoint, AgentOptions opts = {});

// A new random lease id: a version-4 UUID in its 36-character lower-case text.
std::string newLeaseId();

// The port the debug server runs on for a configuration, or 0 when it does not run: 14568
// without a debug section; with one, its port (14568 for 0) when enabled.
int64_t debugServerPort(const std::shared_ptr<const config::Config>& conf);
// The scanner workers of a new engine: task.scanner_work_num when it is above 0 (at most
// kMaxScannerNumber), else DefaultScannerNumber.
int scannerNumber(const std::shared_ptr<const config::Config>& conf);
// The profiling server's port, or 0 when it does not run (no section, or not enabled).
// The debug server's listening address "host:port" (an IPv6 host in brackets): the host of
// override when not empty, else the configured one, else kDefaultDebugHost. A host name
// ("localhost") is resolved to its first address; one that does not resolve is an error.
base::Result<std::string> debugServerAddress(const std::shared_ptr<const config::Config>& conf,
                                             const std::string& override, int64_t port);
int64_t pprofServerPort(const std::shared_ptr<const config::Config>& conf);
// The process's command line as NUL-separated arguments with the values of secret flags
// ("sk", "stsToken", in any of the forms -f v, --f v, -f=v, --f=v) replaced by the mask.
std::string redactedCmdline(const std::vector<std::string>& args);

}  // namespace migrator::agent
