// A task pool that never makes the submitter wait: functions are queued and run on background
// workers that end as soon as the queue is empty. A panic in a function is caught and reported.
// Every operation may be called from any thread; SetPanicHandler belongs before first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/context.h"

namespace utils::util::gopool {

inline constexpr int32_t defaultScalaThreshold = 1;

struct Config {
  // Number of queued functions from which a submission starts one more worker.
  int32_t ScaleThreshold = defaultScalaThreshold;
};

Config NewConfig();

using PanicHandler = std::function<void(const base::Context&, const std::string& value)>;

class Pool {
 public:
  virtual ~Pool() = default;
  // Queues f and starts a worker when the scaling rule asks for one; returns at once.
  virtual void CtxGo(const base::Context& ctx, std::function<void()> f) = 0;
  // CtxGo with a background context.
  virtual void Spawn(std::function<void()> f) = 0;
  virtual const std::string& Name() const = 0;
  virtual void SetCap(int32_t cap) = 0;
  virtual void SetPanicHandler(PanicHandler handler) = 0;
  virtual int32_t WorkerCount() const = 0;
};

// A new empty pool (no workers, no panic handler).
std::shared_ptr<Pool> NewPool(std::string name, int32_t cap, Config config);

// The process-wide pool "gopool.DefaultPool" (capacity 2147483647, NewConfig()).
Pool& DefaultPool();

// CtxGo on the default pool.
void CtxGo(const base::Context& ctx, std::function<void()> f);

}  // namespace utils::util::gopool
