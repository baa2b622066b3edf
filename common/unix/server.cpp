/*
 * Assembles the control server: a Unix-socket engine with one thread per connection and tight
 * limits, a credential check ahead of the routes, and three small handlers. A request first passes
 * the check, which either ends it with 403 or hands it on to its route. The handlers own copies of
 * the cancel function and the status pointer, so these stay valid as long as the server does.
 */
#include "common/unix/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include "common/unix/request.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/network/standard/transport.h"

namespace common::unix_socket {

using tamber::pkg::app::RequestContext;

namespace {

// Asks the kernel for the uid of the connected peer. A connection without a socket descriptor or a
// failed query counts as a stranger. The match is exact, so root is refused too unless this
// process runs as root.
bool PeerIsSameUser(RequestContext& c) {
  auto* sock = dynamic_cast<tamber::pkg::network::SocketDescriptor*>(c.GetConn().get());
  if (sock == nullptr) return false;
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (getsockopt(sock->SocketFd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

}  // namespace

tamber::pkg::common::config::Option ThreadPerConnection(bool senseClientDisconnection) {
  namespace tconfig = tamber::pkg::common::config;
  return {[senseClientDisconnection](tconfig::Options* o) {
    o->SenseClientDisconnection = senseClientDisconnection;
    o->TransporterNewer = [](const tconfig::Options& so) {
      return std::shared_ptr<tamber::pkg::network::Transporter>(tamber::pkg::network::standard::NewTransporter(so));
    };
  }};
}

tamber::pkg::common::config::Option DiagnosticLimits(int maxConnections, base::Duration idle) {
  namespace tconfig = tamber::pkg::common::config;
  return {[maxConnections, idle](tconfig::Options* o) {
    o->MaxConnections = maxConnections;
    o->ReadTimeout = idle;
    o->IdleTimeout = idle;
  }};
}

std::unique_ptr<tamber::pkg::app::server::Tamber> NewServer(
    const std::string& socketPath, base::CancelFunc cancel,
    std::shared_ptr<std::atomic<int64_t>> status) {
  auto h = tamber::pkg::app::server::New({tamber::pkg::app::server::WithNetwork("unix"),
                                          tamber::pkg::app::server::WithHostPorts(socketPath),
                                          ThreadPerConnection(),
                                          DiagnosticLimits(kControlMaxConnections, kControlIdleTimeout)});
  // The socket file is 0600 already; the peer's credentials are checked as well, so that no
  // other user reaches the routes through a descriptor passed on to it.
  h->Use({[](const base::Context& ctx, RequestContext& c) {
    if (!PeerIsSameUser(c)) {
      c.AbortWithStatus(403);
      // Returning without Next keeps the route's handler from running.
      return;
    }
    c.Next(ctx);
  }});
  h->GET(kHealthPath, {[](const base::Context&, RequestContext& c) {
           c.JSON(200, std::string("ok"));
         }});
  h->POST(kClosePath, {[cancel](const base::Context&, RequestContext& c) {
            cancel();
            c.SetStatusCode(200);
          }});
  h->POST(kStopPath, {[status](const base::Context&, RequestContext& c) {
            // A null status word is accepted, and the answer is 200 either way. Repeated stops
            // leave the word at 0.
            if (status) status->exchange(0);
            c.SetStatusCode(200);
          }});
  return h;
}

}  // namespace common::unix_socket
