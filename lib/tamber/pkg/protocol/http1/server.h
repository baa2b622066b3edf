// The HTTP/1 protocol server: Serve runs the whole conversation on one
// accepted connection: reads each request, answers "100 Continue" where
// asked, hands the request to the engine, writes and flushes the response
// and waits for the next one within the idle time-out. Many conversations
// run at once, each on its connection's own task; a Server is read-only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/duration.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/app/server/render/render.h"
#include "lib/tamber/pkg/protocol/http1/idle.h"
#include "lib/tamber/pkg/protocol/request_header.h"
#include "lib/tamber/pkg/protocol/suite/suite.h"

namespace tamber::pkg::protocol::http1 {

struct Option {
  bool StreamRequestBody = false;
  bool GetOnly = false;
  bool NoDefaultDate = false;
  bool NoDefaultContentType = false;
  bool DisablePreParseMultipartForm = false;
  bool DisableKeepalive = false;
  bool NoDefaultServerHeader = false;
  bool DisableHeaderNamesNormalizing = false;
  int64_t MaxRequestBodySize = 0;
  base::Duration IdleTimeout;
  base::Duration ReadTimeout;
  // The limit of sending one answer (0: none), set before each.
  base::Duration WriteTimeout;
  std::string ServerName;
  bool TLS = false;
  std::shared_ptr<app::server::render::HTMLRender> HTMLRender;
  bool EnableTrace = false;
  std::function<bool(RequestHeader& header)> ContinueHandler;
  std::function<void(std::shared_ptr<network::Conn>, app::HijackHandler)> HijackConnHandle;
  // Connections waiting for their next request, closed by a graceful shutdown.
  std::shared_ptr<IdleConns> Idle;
};

// "unexpected EOF when reading request".
const base::Error& errUnexpectedEOF();
const base::Error& errIdleTimeout();
const base::Error& errShortConnection();
const base::Error& errHijacked();

class Server final : public suite::Server {
 public:
  Server() = default;
  Server(Option o, suite::Core* core) : Option_(std::move(o)), Core_(core) {}
  base::Error Serve(const base::Context& c, std::shared_ptr<network::Conn> conn) override;

  Option Option_;
  suite::Core* Core_ = nullptr;
};

std::shared_ptr<Server> NewServer();

// True when TAMBER_DISABLE_REQUEST_CONTEXT_POOL parses as true (read once).
bool requestContextPoolDisabled();

}  // namespace tamber::pkg::protocol::http1
