// The agent record, its construction, Run, the heartbeat loop and the cancellation of every
// engine.
#include "migrator/agent/agent.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "common/helpers.h"
#include "common/named_task.h"
#include "config/config.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"

namespace migrator::agent {

namespace log = trace::log;

std::string newLeaseId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system's random source failed: fall back to the C++ one rather than stop the agent.
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

void Agent::rootClock::Sleep(base::Duration d) const {
  if (d.Nanoseconds() <= 0) return;
  ctx_.WaitFor(std::chrono::nanoseconds(d.Nanoseconds()));
}

Agent::Agent(base::Context root, int64_t id, std::shared_ptr<ZELMClient> c, std::string kov, AgentOptions opts)
    : ctx(root),
      client(std::move(c)),
      agentId(id),
      leaseId(newLeaseId()),
      kovEndpoint(std::move(kov)),
      startTime(base::Now()),
      opts_(std::move(opts)),
      watchClock_(root),
      pingInterval(opts_.RequestInterval.Nanoseconds()),
      checkoutTaskInterval(opts_.RequestInterval.Nanoseconds()),
      bandwidthLimiter(common::reader::NewDefaultRateLimit(kInitialBandwidthRate)),
      qpsLimiter(common::reader::NewQpsRateLimit(0)) {
  // Adaptive mode is chosen once, when the agent starts.
  auto conf = config::GetConfig();
  if (conf && conf->Task.EnableAdaptive) adaptiveCoord_ = NewAgentAdaptiveCoordinator();
}

std::shared_ptr<Agent> NewAgent(base::Context ctx, int64_t agentId, std::shared_ptr<ZELMClient> client,
                                std::string kovEndpoint, AgentOptions opts) {
  return std::make_shared<Agent>(std::move(ctx), agentId, std::move(client), std::move(kovEndpoint),
                                 std::move(opts));
}

void Agent::trackLoop(const std::function<void()>& f) {
  {
    std::lock_guard<std::mutex> g(loopsMu_);
    ++loops_;
  }
  base::Defer done([this] { loopEnded(); });
  f();
}

void Agent::loopEnded() {
  std::lock_guard<std::mutex> g(loopsMu_);
  --loops_;
  loopsCv_.notify_all();
}

void Agent::waitLoops() {
  std::unique_lock<std::mutex> g(loopsMu_);
  loopsCv_.wait(g, [&] { return loops_ == 0; });
}

void Agent::Run() {
  log::Infof("agent start success");
  startSystemMetricsCollection();
  log::Infof("agent_adaptive: adaptiveCoord=%v (nil=%v)", adaptiveCoord_ ? "set" : "<nil>",
             adaptiveCoord_ == nullptr ? "true" : "false");
  if (adaptiveCoord_) {
    log::Infof("agent_adaptive: calling AgentController().Start()");
    adaptiveCoord_->AgentController()->Start(ctx);
    log::Infof("agent_adaptive: AgentController().Start() returned");
  }
  runPing();
  runCheckoutTask();
  startDebugServer();
  startPprofServer();
  ctx.Wait();
  if (adaptiveCoord_) adaptiveCoord_->AgentController()->Stop();
  stopServers();
  waitLoops();
  // A loop that had not started yet when the context ended never cancelled the engines.
  status.exchange(StatusStopped);
  cancel();
  log::Infof("agent stop success");
}

void Agent::runPing() {
  auto self = shared_from_this();
  common::WatchGoWithClock(
      ctx, "runPing",
      [self] {
        self->trackLoop([&] {
          if (auto err = self->Ping(self->ctx)) log::Errorf("agent run ping fail: %s", err.Message());
        });
      },
      watchClock_);
}

void Agent::runCheckoutTask() {
  auto self = shared_from_this();
  common::WatchGoWithClock(
      ctx, "runCheckoutTask",
      [self] {
        self->trackLoop([&] {
          if (auto err = self->CheckoutTask()) log::Errorf("agent run checkout task fail: %s", err.Message());
        });
      },
      watchClock_);
}

base::Error Agent::Ping(const base::Context& c) {
  int64_t failed = 0;
  base::Duration wait(pingInterval.load());
  for (;;) {
    if (c.WaitFor(std::chrono::nanoseconds(wait.Nanoseconds()))) {
      status.exchange(StatusStopped);
      cancel();
      return base::New("agent stopped");
    }
    auto start = std::chrono::steady_clock::now();
    const base::Time began = base::Now();
    base::Error err = reportHeartbeat(c);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    lastPingLatency.store(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    requestLog_->AddRequest("zelm.Ping", began, base::Duration(elapsed), err);
    if (err) {
      log::Errorf("Failed to report heartbeat: %v", err);
      ++failed;
      if (failed >= pingActiveRounds.load()) {
        if (status.exchange(StatusStopped) != StatusStopped) {
          requestLog_->AddEvent(base::Sprintf("heartbeat lost after %d failed rounds: every engine cancelled", failed),
                                true);
        }
        cancel();
      }
    } else {
      failed = 0;
      if (status.exchange(StatusRunning) != StatusRunning) requestLog_->AddEvent("heartbeat holds: agent running");
      heartbeatSucceeded_.store(true);
      log::Debugf("ping success, interval: %v, active rounds: %d", base::Duration(pingInterval.load()),
                  pingActiveRounds.load());
    }
    wait = base::Duration(pingInterval.load());
  }
}

base::Error Agent::reportHeartbeat(const base::Context& c) {
  if (!client) return base::New("zelm client is nil");
  manage_api::PingReq req;
  req.AgentId = agentId;
  req.AgentVersion = common::AgentVersion;
  req.LeaseId = leaseId;
  auto resp = client->Ping(c, req);
  if (!resp.ok()) return resp.err();
  if (!*resp) return base::New("ping response is nil");
  const auto& r = **resp;
  base::Duration interval = base::Duration(r.PingIntervalS * base::Second.Nanoseconds());
  if (interval < kMinServiceInterval) interval = kMinServiceInterval;
  pingInterval.store(interval.Nanoseconds());
  pingActiveRounds.store(r.PingActiveRounds);
  return {};
}

std::vector<std::shared_ptr<Task>> Agent::snapshotTasks() const {
  std::vector<std::shared_ptr<Task>> out;
  taskMap.Range([&](const int64_t&, const std::shared_ptr<Task>& t) {
    out.push_back(t);
    return true;
  });
  return out;
}

void Agent::cancel() {
  // The agent-wide adaptive controller keeps running: it starts once per process, and stopping
  // it here would leave every engine rebuilt after a lost heartbeat without agent-wide control
  // for the rest of the process. Run stops it when the root context ends. The cancelled engines
  // are unregistered instead, so that its sums count only engines that still run.
  // Records leave the map first and their engines are cancelled after: an engine that the
  // checkout loop publishes meanwhile is either seen here or finds its record gone and
  // cancels itself (see buildEngine).
  cancelRounds_.fetch_add(1);
  std::vector<std::pair<int64_t, std::shared_ptr<Task>>> all;
  taskMap.Range([&](const int64_t& id, const std::shared_ptr<Task>& t) {
    all.emplace_back(id, t);
    return true;
  });
  for (const auto& [id, t] : all) taskMap.Delete(id);
  for (const auto& [id, t] : all) {
    if (auto m = t->migrator.load()) m->Cancel();
    if (adaptiveCoord_) adaptiveCoord_->UnregisterMigrator(id);
  }
}

std::shared_ptr<Migrator> Agent::Engine(int64_t taskId) const {
  std::shared_ptr<Task> t;
  if (!taskMap.Load(taskId, &t)) return nullptr;
  return t->migrator.load();
}

common::SystemMetrics Agent::LatestSysMetrics() const {
  std::shared_lock<std::shared_mutex> g(sysMetricsMu);
  return latestSysMetrics;
}

}  // namespace migrator::agent
