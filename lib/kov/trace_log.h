// Per-exchange phase costs of the kov client (name resolution, connect, TLS, sending, waiting)
// and the access and slow-transfer lines written from them. One accessLogRequest belongs to one
// exchange; its fields are atomics so that they may be filled and read from different threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/kov/request.h"
#include "lib/sys/http/client.h"

namespace kov {

struct accessLogRequest {
  std::atomic<int64_t> clientDnsCost{-1};
  std::atomic<int64_t> clientDialCost{-1};
  std::atomic<int64_t> clientTlsHandShakeCost{-1};
  std::atomic<int64_t> clientSendHeadersAndBodyCost{-1};
  std::atomic<int64_t> clientWaitResponseCost{-1};
  std::atomic<int64_t> clientSendRequestCost{-1};
  int64_t actionStartMs = 0;

  // Fills the costs from the phase times the HTTP layer measured for the exchange.
  void fill(const sys::http::Timing& t);

  // What was sent and what came back, for the log lines.
  struct Exchange {
    const Request* req = nullptr;  // null when there was no request
    const sys::http::Response* resp = nullptr;
    base::Time start;
    base::Error err;
  };
  void printAccessLog(Logger* logger, const Exchange& ex);
  void printSlowLog(Logger* logger, const Exchange& ex);

 private:
  void setRequestCost();
  std::string costs() const;
};

std::unique_ptr<accessLogRequest> newAccessLogRequest(int64_t actionStartMs);

// "[kov]" or "[kov] requestId: %s"; "[kov slow]" or "[kov slow log] requestId: %s".
std::string buildPrefix(const std::optional<std::string>& requestId);
std::string buildSlowPrefix(const std::optional<std::string>& requestId);

}  // namespace kov
