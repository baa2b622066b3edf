// The agent process `_start`: settings, the control server, the watchdog watcher, the signal
// shutdown and the agent loop, which runs until the root context is cancelled.
#include <chrono>
#include <memory>
#include <thread>

#include "cmd/agent_config.h"
#include "cmd/commands.h"
#include "cmd/engine_log.h"
#include "cmd/log_shipping.h"
#include "cmd/instance_lock.h"
#include "cmd/processes.h"
#include "cmd/settings.h"
#include "cmd/sockets.h"
#include "cmd/spawn.h"
#include "cmd/stop_request.h"
#include "common/log_setup.h"
#include "common/named_task.h"
#include "common/unix/server.h"
#include "config/config.h"
#include "lib/kov-corelib/logbackup/remove_task.h"
#include "lib/trace/log/logger.h"
#include "migrator/agent/agent.h"
#include "migrator/zelm/client.h"

namespace cmd {
namespace {

// How long the control server's shutdown may take at the end of the process.
constexpr base::Duration kServerShutdownWait = 5 * base::Second;

base::Error ShutdownServer(tamber::pkg::app::server::Tamber& server) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kServerShutdownWait);
  base::Error err = server.Shutdown(ctx);
  cancel();
  return err;
}

}  // namespace

base::Error runAgent(sys::cli::Context& c) {
  auto watch = LoadAndWatchConfig(c.String("conf"));
  if (!watch.ok()) return watch.err();

  // The lock is held until the process ends: a second agent of this home, even one started
  // while the first is too busy to answer its health checks, stops here.
  auto instance = AcquireInstanceLock(agentLockPath(), kAgentRunningText);
  if (!instance.ok()) return instance.err();
  std::move(*instance).HoldUntilExit();
  if (base::Error err = TakeStopRequest()) return err;
  if (base::Error err = prepareSocket(agentSocketPath())) {
    trace::log::Errorf("create agent socket failed, %s", err.Message());
    return err;
  }
  std::shared_ptr<const config::Config> conf = config::GetConfig();
  ShipAgentLogToLogAgent(common::InitLog(conf->LogConf.value_or(common::LogConfig{})));
  RouteEngineLogToAgentLog();

  // Every setting is resolved and checked before anything is served or spawned, so a bad
  // setting fails once instead of making the watchdog restart the agent every second.
  std::string logged;
  auto settings = ResolveAgentSettings(FlagsOf(c), *conf, &logged);
  if (!settings.ok()) {
    trace::log::Errorf("%s", logged);
    return settings.err();
  }
  migrator::zelm::Credentials cred{settings->Ak, settings->Sk, settings->Region, "zelm",
                                   settings->StsToken};
  auto client = migrator::zelm::NewClient(settings->ApiEndpoint, cred);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  StatusWord status = std::make_shared<std::atomic<int64_t>>(1);
  std::shared_ptr<tamber::pkg::app::server::Tamber> server =
      common::unix_socket::NewServer(agentSocketPath(), cancel, status);
  if (base::Error err = StartControlServer("server", server)) return err;
  const sys::process::SpawnOptions spawn = SpawnOptionsFor("_daemon", c);
  common::Launch("watch_daemon", [ctx = ctx, spawn, status] { watchDaemon(ctx, spawn, status); });

  std::shared_ptr<common::health::Client> daemon = common::health::NewUnixClient(daemonSocketPath());
  common::WaitForSignal([daemon, server, status] {
    trace::log::Infof("receive signal, start close agent.");
    // A stop of both, as `stop` asks it: a watchdog that does not take the close below (frozen
    // for a while) starts nothing once it runs again; an operator's start removes the request.
    if (base::Error err = MarkStopRequested()) trace::log::Errorf("mark stop failed, %s", err.Message());
    // The watcher must not start a new watchdog while this one is being closed.
    status->exchange(0);
    if (base::Error err = daemon->Close()) trace::log::Errorf("close daemon failed, err:%s", err.Message());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (base::Error err = ShutdownServer(*server)) {
      trace::log::Errorf("server shutdown failed, err:%s", err.Message());
    }
    kov_corelib::logbackup::StopPeriodRemoveTasks();
  });

  auto agent = migrator::agent::NewAgent(ctx, settings->AgentId, client, settings->KovEndpoint);
  agent->Run();
  (void)ShutdownServer(*server);
  kov_corelib::logbackup::StopPeriodRemoveTasks();
  return nullptr;
}

}  // namespace cmd
