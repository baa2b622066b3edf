/*
 * Owns the default agent address, the client registries and the thread that flushes the clients
 * every 200 ms. Each tick copies the client pointers under the registry lock and flushes them
 * after releasing it. Shutdown runs in a fixed order: last flush, send workers, then the report of
 * lost datagrams.
 */
#include "lib/metrics/registry.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/metrics/client.h"
#include "lib/metrics/client_v2.h"
#include "lib/metrics/errors.h"
#include "lib/metrics/writer.h"

namespace metrics {

namespace {

struct defaultServer {
  std::mutex mu;
  std::string addr = LocalHostMetricsServer;
};

defaultServer& defaults() {
  static defaultServer* d = new defaultServer;  // lives as long as the process
  return *d;
}

// The periodic flush: a joinable thread woken early only to stop.
class flushTask {
 public:
  void start() {
    std::lock_guard lk(mu_);
    // A second start is ignored, also while stop() is still joining, because running_ stays true
    // until the thread has ended.
    if (running_) return;
    running_ = true;
    stopping_ = false;
    (void)thread_.Start([this] { loop(); }, {.name = "metrics-flushall"});
  }

  void stop() {
    {
      std::lock_guard lk(mu_);
      if (!running_) return;
      stopping_ = true;
      cv_.notify_all();
    }
    // Joined without the lock, since the loop needs mu_ to wake up and see stopping_.
    thread_.Join();
    std::lock_guard lk(mu_);
    running_ = false;
  }

 private:
  void loop() {
    auto next = std::chrono::steady_clock::now() + flushInterval;
    for (;;) {
      {
        std::unique_lock lk(mu_);
        // True means stop was asked for; a timeout gives false and goes on to the flush.
        if (cv_.wait_until(lk, next, [this] { return stopping_; })) break;
      }
      flushAllClients();
      // Ticks keep to a fixed schedule unless a pass overruns. A pass due at 200 ms that ends at
      // 250 is followed by one at 400; if it ends at 500, the next starts at once and the missed
      // tick is not made up.
      next = std::max(std::chrono::steady_clock::now(), next + flushInterval);
    }
    flushAllClients();  // what was emitted since the last tick is not lost at exit
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  bool stopping_ = false;
  base::Thread thread_;
};

flushTask& flusher() {
  static flushTask* f = new flushTask;  // lives as long as the process
  return *f;
}

}  // namespace

std::string DefaultMetricsServer() {
  defaultServer& d = defaults();
  std::lock_guard lk(d.mu);
  return d.addr;
}

void SetDefaultMetricsServer(std::string addr) {
  defaultServer& d = defaults();
  std::lock_guard lk(d.mu);
  d.addr = std::move(addr);
}

clientRegistry& clients() {
  static clientRegistry* r = new clientRegistry;  // lives as long as the process
  return *r;
}

std::string clientKey(const std::string& server, const std::string& prefix, bool flag) {
  return base::Sprintf("%v|%v|%v", server, prefix, flag);
}

void flushAllClients() {
  std::vector<Flusher*> list;
  {
    clientRegistry& reg = clients();
    std::shared_lock lk(reg.mu);
    // Only pointers are gathered under the lock, so a slow flush does not block the registration
    // of a client. They stay valid afterwards because clients are never destroyed.
    list.reserve(reg.v1Clients.size() + reg.v2Clients.size());
    for (auto& [key, c] : reg.v1Clients) list.push_back(c);
    for (auto& [key, c] : reg.v2Clients) {
      if (!c->isFlushLoopRunning()) list.push_back(c);
    }
  }
  for (Flusher* f : list) f->Flush();
}

void StartFlushTask() { flusher().start(); }

void StopFlushTask() {
  flusher().stop();
  // The workers stop after the last pass, which may still queue full batches; the loss count is
  // read last so that it includes their sends.
  StopSendWorkers();
  if (uint64_t n = LostDatagrams(); n > 0) {
    logfunc("[WARN] dornel/metrics: %d datagrams lost: the metrics agent did not take them", n);
  }
}

}  // namespace metrics
