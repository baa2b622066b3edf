#include "common/unix/server.h"

#include "common/unix/request.h"
#include "lib/tamber/pkg/app/context.h"

namespace common::unix_socket {

using tamber::pkg::app::RequestContext;

std::unique_ptr<tamber::pkg::app::server::Tamber> NewServer(
    const std::string& socketPath, base::CancelFunc cancel,
    std::shared_ptr<std::atomic<int64_t>> status) {
  auto h = tamber::pkg::app::server::New({tamber::pkg::app::server::WithNetwork("unix"),
                                          tamber::pkg::app::server::WithHostPorts(socketPath)});
  h->GET(kHealthPath, {[](const base::Context&, RequestContext& c) {
           c.JSON(200, std::string("ok"));
         }});
  h->POST(kClosePath, {[cancel](const base::Context&, RequestContext& c) {
            cancel();
            c.SetStatusCode(200);
          }});
  h->POST(kStopPath, {[status](const base::Context&, RequestContext& c) {
            if (status) status->exchange(0);
            c.SetStatusCode(200);
          }});
  return h;
}

}  // namespace common::unix_socket
