// What the agent's two HTTP servers (debug and profiling) share: the slot through which Run
// shuts a server down, and the making of a server on its own connection threads.
// Internal to migrator/agent. A slot is guarded by its own mutex.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/unix/server.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "migrator/agent/agent.h"

namespace migrator::agent {

// One server of the agent: the serving task publishes its server here before it serves and
// marks the end when serving stops, so that Run can shut it down whenever it got that far.
struct Agent::serverSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<tamber::pkg::app::server::Tamber> server;  // guarded by mu
  bool ended = false;                                       // guarded by mu
};

// Each connection is served on a thread of its own: a profile or a statistics window holds its
// thread for seconds and must delay neither the other requests nor the control sockets. The
// connections open at once are capped and idle ones closed, so that a flood of them costs a
// bounded number of threads.
inline std::unique_ptr<tamber::pkg::app::server::Tamber> newLocalServer(const std::string& addr) {
  std::vector<tamber::pkg::common::config::Option> opts;
  opts.push_back(common::unix_socket::ThreadPerConnection(true));
  opts.push_back(common::unix_socket::DiagnosticLimits(common::unix_socket::kDiagnosticMaxConnections));
  opts.push_back(tamber::pkg::app::server::WithNetwork("tcp"));
  opts.push_back(tamber::pkg::app::server::WithHostPorts(addr));
  opts.push_back({[](tamber::pkg::common::config::Options* o) { o->DisablePrintRoute = true; }});
  return tamber::pkg::app::server::New(opts);
}

}  // namespace migrator::agent
