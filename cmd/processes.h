// The agent process (`_start`) and the watchdog process (`_daemon`): each serves the control
// API on its own Unix socket and health-checks the other once a second, starting it again when
// it does not answer, until POST /stop sets its status word to 0. Each function runs on the
// thread its caller names; the status word is shared only atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/health/client.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/sys/cli/cli.h"
#include "lib/sys/process/process.h"
#include "lib/tamber/pkg/app/server/server.h"

namespace cmd {

// The period of both watchers.
inline constexpr base::Duration CheckInterval = 1 * base::Second;

using StatusWord = std::shared_ptr<std::atomic<int64_t>>;

// The watchdog's bundle.
struct DaemonServer {
  std::shared_ptr<tamber::pkg::app::server::Tamber> server;
  base::Context ctx;
  StatusWord status;
};

// Whether a watcher whose peer did not answer leaves its loop instead of starting the peer: its
// status word is 0 (POST /stop), or a stop of this home was asked (its request file is there;
// the POST /stop may still wait unread behind a process that was frozen).
bool WatchEnds(const StatusWord& status);

// Runs the control server on the named task and waits until it serves. An error (the run's own,
// or a time-out after `wait`) means the process has no control API and must not go on: its
// peer would start it again every second.
base::Error StartControlServer(std::string task,
                               const std::shared_ptr<tamber::pkg::app::server::Tamber>& server,
                               base::Duration wait = 10 * base::Second);

// Starts the watchdog (`_daemon` with the agent's flags in `spawn`) unless `daemon` finds it
// healthy or a stop was asked; the task "agent_cmd_wait" reaps it.
base::Error startDaemon(const sys::process::SpawnOptions& spawn, common::health::Client& daemon);
// Starts the agent process (`_start` with the watchdog's flags in `spawn`) unless a stop was
// asked; the task "daemon_cmd_wait" reaps it.
base::Error startAgent(const sys::process::SpawnOptions& spawn);
// The agent's watcher: checks the watchdog every CheckInterval and starts it when it does not
// answer, until ctx ends or the status word is 0.
void watchDaemon(const base::Context& ctx, const sys::process::SpawnOptions& spawn,
                 const StatusWord& status);

}  // namespace cmd
