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
#include "cmd/stop_request.h"
#include "common/health/client.h"
#include "lib/trace/log/logger.h"

namespace cmd {

base::Error runDaemonAgent(sys::cli::Context& c) {
  if (IsInstanceRunning(agentLockPath())) return base::New(kAgentRunningText);
  // An earlier stop's request goes now, before this command returns; a `stop` run after it
  // leaves a new one, which the agent meets once it holds its lock, and ends there.
  if (base::Error err = ClearStopRequest()) return err;
  sys::process::SpawnOptions spawn = SpawnOptionsFor("_start", c);
  MarkAsRestart(spawn);
  auto pid = SpawnSelf(std::move(spawn));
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
// How long `stop` waits, from its start, for both processes to end: they shut their servers and
// engines down first, a frozen one ends only once it runs again, and a `start` right after `stop`
// must find none.
constexpr auto kStopEndTime = std::chrono::seconds(25);
// A process that still holds its lock this long after it took the close is called again: it
// may be a new one, started just before the stop was asked.
constexpr auto kStopCallAgain = std::chrono::seconds(2);

// One process `stop` talks to: its control client, its lock and the name its log lines use.
struct StopPeer {
  const char* name;
  std::unique_ptr<common::health::Client> client;
  const std::string& lockPath;
  base::Error closeErr;
  std::chrono::steady_clock::time_point closedAt{};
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

// Stop and close once more for a process that still holds its lock and either never took the
// close or took it a while ago; the close's error is kept for the report.
void callAgain(StopPeer& p) {
  const auto now = std::chrono::steady_clock::now();
  if (!p.closeErr && now - p.closedAt < kStopCallAgain) return;
  (void)p.client->Stop();
  p.closeErr = p.client->Close();
  p.closedAt = std::chrono::steady_clock::now();
}

// Waits until neither process holds its instance lock, calling those that still do again, or
// until end passes; what still runs then, "; "-separated (empty when nothing does).
std::string waitEnded(const std::span<StopPeer> peers, std::chrono::steady_clock::time_point end) {
  for (;;) {
    bool any = false;
    for (StopPeer& p : peers) {
      if (!IsInstanceRunning(p.lockPath)) continue;
      any = true;
      // A call waits at most the health client's time-out: none starts that would end past end.
      if (std::chrono::steady_clock::now() + 2 * common::health::kCallTimeout.chrono() < end) callAgain(p);
    }
    if (!any) return "";
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string running;
  for (const StopPeer& p : peers) {
    if (!IsInstanceRunning(p.lockPath)) continue;
    if (!running.empty()) running += "; ";
    running += std::string(p.name) + " still running";
    running += p.closeErr ? ", not reached: " + p.closeErr.Message() : " after the close";
    const std::string pid = InstanceHolderPid(p.lockPath);
    if (!pid.empty()) running += " [pid " + pid + "]";
  }
  return running;
}

}  // namespace

base::Error runStop(sys::cli::Context&) {
  // First of all: from here on neither process starts the other again, even one that runs only
  // after the calls below have given up on it.
  if (base::Error err = MarkStopRequested()) trace::log::Errorf("mark stop failed, %s", err.Message());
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
    p.closedAt = std::chrono::steady_clock::now();
    if (p.closeErr) trace::log::Errorf("close %s failed, %s", p.name, p.closeErr.Message());
  }
  // Whatever the calls said: `stop` succeeds only when, at the end, neither process of this home
  // runs; a process that still runs is named, so that the operator does not take it for stopped.
  const std::string running = waitEnded(peers, start + kStopEndTime);
  if (!running.empty()) return base::New("stop failed: " + running);
  return nullptr;
}

}  // namespace cmd
