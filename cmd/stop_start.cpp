// The operator commands `start` (spawn the agent detached and return) and `stop` (tell both
// processes to stop restarting each other, then to close).
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "cmd/commands.h"
#include "cmd/instance_lock.h"
#include "cmd/sockets.h"
#include "cmd/spawn.h"
#include "common/health/client.h"
#include "lib/trace/log/logger.h"

namespace cmd {

base::Error runDaemonAgent(sys::cli::Context& c) {
  if (IsInstanceRunning(agentLockPath())) return base::New(kAgentRunningText);
  auto pid = SpawnSelf(SpawnOptionsFor("_start", c));
  if (!pid.ok()) {
    c.Out() << "启动 Agent 失败: " << pid.err().Message() << "\n";
    return pid.err();
  }
  return nullptr;
}

namespace {

// How long `stop` keeps trying a process that holds its instance lock but does not take the
// call (its control socket full): past the control sockets' idle close, with room to spare.
constexpr auto kStopReachTime = std::chrono::seconds(10);
constexpr auto kStopRetryPause = std::chrono::milliseconds(200);
// How long `stop` waits, from its start, for the processes that took the close to end: they
// shut their servers and engines down first, and a `start` right after `stop` must find none.
constexpr auto kStopEndTime = std::chrono::seconds(25);

// One process `stop` talks to: its control client, its lock and the name its log lines use.
struct StopPeer {
  const char* name;
  std::unique_ptr<common::health::Client> client;
  const std::string& lockPath;
  base::Error closeErr;
};

// Makes call until it succeeds, the process no longer holds its lock (nothing to stop there),
// or the deadline passes; the last error, or nothing.
base::Error callUntil(const std::function<base::Error()>& call, const std::string& lockPath,
                      std::chrono::steady_clock::time_point deadline) {
  while (true) {
    base::Error err = call();
    if (!err || !IsInstanceRunning(lockPath) || std::chrono::steady_clock::now() + kStopRetryPause > deadline) {
      return err;
    }
    std::this_thread::sleep_for(kStopRetryPause);
  }
}

// Waits until every process that took the close has let go of its instance lock (it ended),
// or end passes; the names of those still running, "; "-separated.
std::string waitEnded(const std::span<const StopPeer> peers, std::chrono::steady_clock::time_point end) {
  for (;;) {
    std::string running;
    for (const StopPeer& p : peers) {
      if (p.closeErr || !IsInstanceRunning(p.lockPath)) continue;
      if (!running.empty()) running += "; ";
      running += std::string(p.name) + " still running after the close";
    }
    if (running.empty() || std::chrono::steady_clock::now() >= end) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

base::Error runStop(sys::cli::Context&) {
  StopPeer peers[] = {
      {"daemon", common::health::NewUnixClient(daemonSocketPath()), daemonLockPath(), nullptr},
      {"agent", common::health::NewUnixClient(agentSocketPath()), agentLockPath(), nullptr}};
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kStopReachTime;
  for (StopPeer& p : peers) {
    base::Error err = callUntil([&p] { return p.client->Stop(); }, p.lockPath, deadline);
    if (err) trace::log::Errorf("stop %s failed, %s", p.name, err.Message());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (StopPeer& p : peers) {
    p.closeErr = callUntil([&p] { return p.client->Close(); }, p.lockPath, deadline);
    if (p.closeErr) trace::log::Errorf("close %s failed, %s", p.name, p.closeErr.Message());
  }
  // A process that is not running needs no stopping; one that still runs and never took the
  // close is reported, so that the operator does not take it for stopped.
  std::string missed;
  for (const StopPeer& p : peers) {
    if (!p.closeErr || !IsInstanceRunning(p.lockPath)) continue;
    if (!missed.empty()) missed += "; ";
    missed += std::string(p.name) + " still running, not reached: " + p.closeErr.Message();
  }
  if (!missed.empty()) return base::New("stop failed: " + missed);
  const std::string running = waitEnded(peers, start + kStopEndTime);
  if (!running.empty()) return base::New("stop failed: " + running);
  return nullptr;
}

}  // namespace cmd
