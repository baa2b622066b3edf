// The control socket API of the agent and the watchdog: GET /health, POST /close and
// POST /stop served over the HTTP engine on a Unix-domain socket. Handlers run on the engine's
// connection tasks; /stop touches the status word only atomically and /close only calls the
// root context's cancel function, which may be called from any thread and more than once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/tamber/pkg/app/server/server.h"

namespace common::unix_socket {

// Serves every connection of a server on a thread of its own (the engine's standard sockets
// transport) instead of the shared poller threads, so that no handler of another server in the
// process (a profile or a statistics window that waits for seconds) can delay this server's
// answers. With senseClientDisconnection a handler's context ends when its client goes.
tamber::pkg::common::config::Option ThreadPerConnection(bool senseClientDisconnection = false);

// The bounds of a diagnostic server that outside peers may reach: at most maxConnections open
// at once (the rest are closed unserved), and a connection that sends nothing, or waits idle
// for its next request, for `idle` is closed.
inline constexpr base::Duration kDiagnosticIdleTimeout = base::Duration(30'000'000'000);
tamber::pkg::common::config::Option DiagnosticLimits(int maxConnections,
                                                     base::Duration idle = kDiagnosticIdleTimeout);
// The cap of one control socket: its peers are the agent's own commands and watchdog, a few
// at a time; the debug and profiling servers are capped at kDiagnosticMaxConnections each, so
// that a flood of them leaves threads for the control sockets and the engines.
inline constexpr int kControlMaxConnections = 16;
inline constexpr int kDiagnosticMaxConnections = 32;
// A control peer sends its request as it connects and its health checks come once a second, so
// a control connection idle for a health client's whole wait is closed: connections held open
// past the cap free their slots within seconds, and `stop` (which tries again meanwhile) gets
// through.
inline constexpr base::Duration kControlIdleTimeout = base::Duration(3'000'000'000);

// A server on `socketPath` with the three routes registered; it does not serve until the
// caller runs it (Run on a named task, later Shutdown). The engine removes a stale socket
// file before binding and creates the socket 0600; only peers with this process's uid are
// answered.
std::unique_ptr<tamber::pkg::app::server::Tamber> NewServer(const std::string& socketPath,
                                                            base::CancelFunc cancel,
                                                            std::shared_ptr<std::atomic<int64_t>> status);

}  // namespace common::unix_socket
