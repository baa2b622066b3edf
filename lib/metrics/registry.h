// The legacy metrics package's process-wide state: the default agent address and the
// registries that keep one client per (server, prefix, check flag) for the life of the
// process, with the periodic flush of all of them. Safe from any thread.
#pragma once

#include <chrono>
#include <map>
#include <shared_mutex>
#include <string>

namespace metrics {

class MetricsClient;
class MetricsClientV2;

inline constexpr const char* LocalHostMetricsServer = "127.0.0.1:9123";

// "127.0.0.1:9123" unless start-up named the host's address.
std::string DefaultMetricsServer();
void SetDefaultMetricsServer(std::string addr);

// What the periodic flush calls.
class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual void Flush() = 0;
};

// Both registries under one lock (taken before any client's own lock). Clients are never
// removed or destroyed.
struct clientRegistry {
  std::shared_mutex mu;
  std::map<std::string, MetricsClient*> v1Clients;
  std::map<std::string, MetricsClientV2*> v2Clients;
};
clientRegistry& clients();

// The registry key of a client.
std::string clientKey(const std::string& server, const std::string& prefix, bool flag);

// Flushes every deprecated client, then every client without its own flush loop.
void flushAllClients();

inline constexpr auto flushInterval = std::chrono::milliseconds(200);
// Starts the 200 ms flush task (once); StopFlushTask ends it after a last pass and stops the
// send workers once they have sent what is queued.
void StartFlushTask();
void StopFlushTask();

}  // namespace metrics
