// The watchdog process `_daemon` and the spawning helpers both processes share.
#include <chrono>
#include <memory>
#include <thread>

#include "cmd/agent_config.h"
#include "cmd/commands.h"
#include "cmd/engine_log.h"
#include "cmd/instance_lock.h"
#include "cmd/processes.h"
#include "cmd/sockets.h"
#include "cmd/spawn.h"
#include "cmd/stop_request.h"
#include "common/log_setup.h"
#include "common/named_task.h"
#include "common/unix/server.h"
#include "config/config.h"
#include "lib/base/chan.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"

namespace cmd {
namespace {

// Starts the peer again, unless a stop was asked meanwhile (the watcher looked a moment ago; the
// child looks once more when it holds its lock).
base::Result<pid_t> spawnRestart(sys::process::SpawnOptions spawn) {
  if (StopRequested()) return base::New("a stop was asked, not restarting. ");
  MarkAsRestart(spawn);
  return SpawnSelf(std::move(spawn));
}

}  // namespace

bool WatchEnds(const StatusWord& status) { return status->load() == 0 || StopRequested(); }

base::Error startDaemon(const sys::process::SpawnOptions& spawn, common::health::Client& daemon) {
  base::Error health = daemon.CheckHealth();
  if (!health) return nullptr;
  trace::log::Infof("start daemon check health failed, err:%s, args:%s", health.Message(),
                    ProgramName());
  auto pid = spawnRestart(spawn);
  if (!pid.ok()) return pid.err();
  ReapInBackground("agent_cmd_wait", *pid);
  return nullptr;
}

base::Error startAgent(const sys::process::SpawnOptions& spawn) {
  auto pid = spawnRestart(spawn);
  if (!pid.ok()) return pid.err();
  ReapInBackground("daemon_cmd_wait", *pid);
  return nullptr;
}

void watchDaemon(const base::Context& ctx, const sys::process::SpawnOptions& spawn,
                 const StatusWord& status) {
  auto daemon = common::health::NewUnixClient(daemonSocketPath());
  while (!ctx.Err()) {
    if (base::Error err = daemon->CheckHealth()) {
      trace::log::Errorf("check daemon health failed, %s", err.Message());
      if (WatchEnds(status)) {
        trace::log::Infof("daemon server stopped, run exit.");
        return;
      }
      if (base::Error serr = startDaemon(spawn, *daemon)) {
        trace::log::Errorf("start daemon failed, %s", serr.Message());
      }
    }
    ctx.WaitFor(CheckInterval);
  }
}

base::Error StartControlServer(std::string task,
                               const std::shared_ptr<tamber::pkg::app::server::Tamber>& server,
                               base::Duration wait) {
  auto result = std::make_shared<base::Chan<base::Error>>(1);
  common::Launch(std::move(task), [server, result] {
    base::Error err = server->Run();
    if (err) trace::log::Errorf("server run failed, err:%s", err.Message());
    result->TrySend(err ? err : base::New("server ended"));
  });
  auto deadline = std::chrono::steady_clock::now() + wait.chrono();
  while (std::chrono::steady_clock::now() < deadline) {
    if (server->IsRunning()) return nullptr;
    if (auto err = result->TryRecv()) return base::Errorf("server run failed, err:%s", err->Message());
    // The server listens within a millisecond or so; the agent's first heartbeat is timed
    // from after this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return base::New("server run failed, err:the control server did not start in time");
}

base::Error runAgentDaemon(sys::cli::Context& c) {
  auto watch = LoadAndWatchConfig(c.String("conf"));
  if (!watch.ok()) return watch.err();
  std::shared_ptr<const config::Config> conf = config::GetConfig();
  common::InitLog(conf->LogConf.value_or(common::LogConfig{}));
  RouteEngineLogToAgentLog();

  // One watchdog at a time: a second one would take over the socket of the first. The lock is
  // held until the process ends.
  auto instance = AcquireInstanceLock(daemonLockPath(), "daemon already running, please stop it first. ");
  if (!instance.ok()) return instance.err();
  std::move(*instance).HoldUntilExit();
  if (base::Error err = TakeStopRequest()) return err;

  if (base::Error err = prepareSocket(daemonSocketPath())) {
    trace::log::Errorf("create agent socket failed, %s", err.Message());
    return err;
  }
  auto [ctx, cancel] = base::WithCancel(base::Background());
  DaemonServer ds{nullptr, ctx, std::make_shared<std::atomic<int64_t>>(1)};
  ds.server = common::unix_socket::NewServer(daemonSocketPath(), cancel, ds.status);
  if (base::Error err = StartControlServer("daemon server", ds.server)) return err;

  const sys::process::SpawnOptions spawn = SpawnOptionsFor("_start", c);
  auto agent = common::health::NewUnixClient(agentSocketPath());
  while (true) {
    if (ctx.WaitFor(CheckInterval)) {
      (void)ds.server->Shutdown(base::Background());
      trace::log::Infof("daemon server done, run exit.");
      return nullptr;
    }
    if (base::Error err = agent->CheckHealth()) {
      trace::log::Errorf("check health failed, err:%s", err.Message());
      if (WatchEnds(ds.status)) {
        trace::log::Infof("daemon server stopped, run exit.");
        // The server is shut down on this way out too, so no connection task outlives main.
        (void)ds.server->Shutdown(base::Background());
        return nullptr;
      }
      if (base::Error serr = startAgent(spawn)) {
        trace::log::Errorf("start agent failed, err:%s", serr.Message());
      }
    }
  }
}

}  // namespace cmd
