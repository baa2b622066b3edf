// The sender of one legacy client: sums counters of one series, cuts lists into batch
// datagrams below 32768 bytes (or one record per datagram for UDP) and writes them to the
// agent's writer, rediscovering the agent socket while it writes to "blackhole". Send and
// SendCounter may be called from any number of threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "lib/metrics/entity_list.h"
#include "lib/metrics/writer.h"

namespace metrics {

inline constexpr size_t maxBunchBytes = 32768;
// The largest datagram UDP carries; a single record beyond it cannot be sent.
inline constexpr size_t maxSingleBytes = 65507;

struct senderConf {
  std::string addr;
  bool useUDP = false;
};

class senderInterface {
 public:
  virtual ~senderInterface() = default;
  virtual void Send(metricEntities& ms) = 0;
  virtual void SendCounter(metricEntities& ms) = 0;
};

class sender final : public senderInterface {
 public:
  // Keeps a reference to conf, which must outlive the sender.
  explicit sender(const senderConf* conf);

  // Sends the list; it may be reordered or shortened on the way.
  void Send(metricEntities& ms) override;
  // Sums counters of one series, then sends.
  void SendCounter(metricEntities& ms) override;
  void DisableCounterAggregator(bool disable) { agg_.store(!disable, std::memory_order_relaxed); }

  // Writes one batch datagram from the entities at [from, Len()); how many it consumed.
  size_t sendbunch(const metricEntities& ms, size_t from);

  bool batchModeForTest() const { return route_.load(std::memory_order_acquire)->batch; }
  std::string targetForTest() const { return route_.load(std::memory_order_acquire)->w->addr(); }

 private:
  struct route {
    bool batch = false;
    metricsWriter* w = nullptr;
  };
  void rediscover();
  void sendSingles(const metricEntities& ms, metricsWriter* w);

  const senderConf* conf_;
  std::atomic<bool> agg_{true};
  std::atomic<const route*> route_{nullptr};
  std::mutex switchMu_;
  std::unique_ptr<route> first_, switched_;
};

// Sums the values of entities of one series (prefix, name, tag identity, type), in place: one
// entity per series remains, at its first position, with every other field of the first.
void mergeCounters(metricEntities& ms);

// The debug dump of a list about to be sent.
void printMs(const metricEntities& ms);

}  // namespace metrics
