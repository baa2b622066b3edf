// The operator commands `start` (spawn the agent detached and return) and `stop` (tell both
// processes to stop restarting each other, then to close).
#include <iostream>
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

base::Error runStop(sys::cli::Context&) {
  auto daemon = common::health::NewUnixClient(daemonSocketPath());
  auto agent = common::health::NewUnixClient(agentSocketPath());
  if (base::Error err = daemon->Stop()) trace::log::Errorf("stop daemon failed, %s", err.Message());
  if (base::Error err = agent->Stop()) trace::log::Errorf("stop agent failed, %s", err.Message());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (base::Error err = daemon->Close()) trace::log::Errorf("close daemon failed, %s", err.Message());
  if (base::Error err = agent->Close()) trace::log::Errorf("close agent failed, %s", err.Message());
  return nullptr;
}

}  // namespace cmd
