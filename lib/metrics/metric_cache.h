// A client's metric cache: two batches (counter kinds, other types) that hand every 1000
// entities to the package's four send workers through a queue of 1000 tasks, and a flush that
// sends what both hold. Emits never wait on the agent: with the queue full the batch is lost.
// Safe from any thread.
#pragma once

#include <atomic>
#include <mutex>

#include "lib/base/error.h"
#include "lib/metrics/sender.h"
#include "lib/metrics/tag_cache.h"

namespace metrics {

inline constexpr size_t asyncChanBuffer = 1000;
inline constexpr int asyncGoroutines = 4;

class mcacheEntities {
 public:
  mcacheEntities() = default;
  ~mcacheEntities() { mesPoolPut(mm_); }
  mcacheEntities(const mcacheEntities&) = delete;
  mcacheEntities& operator=(const mcacheEntities&) = delete;
  // Appends; the full list (the caller owns it) once the limit is reached, else null.
  metricEntities* Add(const entityParts& e, size_t limit);
  // Moves the current entities to the end of out.
  void AppendAndReset(metricEntities& out);

 private:
  std::mutex mu_;
  metricEntities* mm_ = nullptr;
};

class metricCache {
 public:
  explicit metricCache(senderInterface* s) : s_(s) {}
  void SetBlock(bool v) { block_.store(v ? 1 : 0, std::memory_order_relaxed); }
  // Adds the entity to its batch; errEmitBufferFull when a full batch found the queue full.
  base::Error Send(const entityParts& e);
  // Hands a list of one kind to the sender (queued unless blocking); the cache owns it after.
  base::Error send(metricEntities* l);
  // Sends what both batches hold, in the calling thread.
  void Flush();

 private:
  senderInterface* s_;
  std::atomic<int32_t> block_{0};
  mcacheEntities counters_;
  mcacheEntities others_;
};

// Sends the list through s in the calling thread and returns it to the pool.
void sendNow(senderInterface* s, metricEntities* l);

// Stops the send workers once they have sent what is queued; later full batches are sent by
// the emitting thread. Tests can start them again.
void StopSendWorkers();
void StartSendWorkersForTest();
// Tests hold the workers back (true) to fill the queue, and let them go again.
void PauseSendWorkersForTest(bool paused);

}  // namespace metrics
