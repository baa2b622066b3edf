// The health client of the control socket API: GET /health, POST /close and POST /stop against
// one Unix-domain socket path. A Client may be used from several threads; each call waits at
// most kCallTimeout, so a peer that accepts but never answers cannot stall supervision.
#pragma once

#include <memory>
#include <string>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/http/client.h"

namespace common::health {

inline constexpr base::Duration kCallTimeout = 3 * base::Second;

// An HTTP client whose every connection dials the Unix-domain socket at socketPath.
std::unique_ptr<sys::http::Client> NewClientWithAddr(const std::string& socketPath);

class Client {
 public:
  explicit Client(std::unique_ptr<sys::http::Client> client) : client_(std::move(client)) {}

  base::Result<sys::http::Request> NewHealthRequest() const;
  base::Result<sys::http::Request> NewCloseRequest() const;
  base::Result<sys::http::Request> NewStopRequest() const;

  // Nothing when the peer answered 200; otherwise the transport error as is, or
  // "health check failed, status: <code> <reason>" (Close: "clost check failed, status: %s",
  // Stop: "stop request failed, status: %s").
  base::Error CheckHealth();
  base::Error Close();
  base::Error Stop();

 private:
  base::Error Call(const base::Result<sys::http::Request>& req, const char* failText);

  std::unique_ptr<sys::http::Client> client_;
};

std::unique_ptr<Client> NewUnixClient(const std::string& socketPath);

}  // namespace common::health
