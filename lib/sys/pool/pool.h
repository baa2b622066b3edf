// A bounded, resizable pool of worker threads with blocking submit and the
// retirement of idle workers. All operations may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/base/error.h"

namespace sys::pool {

// "this pool has been closed": Submit after Release.
extern const base::Error ErrPoolClosed;
// "too many goroutines blocked on submit or Nonblocking is set": a refused submit.
extern const base::Error ErrPoolOverload;

// Receives the pool's own messages.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(const std::string& line) = 0;
};

struct Options {
  std::chrono::nanoseconds ExpiryDuration = std::chrono::seconds(1);
  bool PreAlloc = false;            // kept for parity; workers are always made on demand
  int MaxBlockingTasks = 0;         // 0: no limit on waiting submitters
  bool Nonblocking = false;         // refuse instead of waiting when full
  std::function<void(std::exception_ptr)> PanicHandler;  // runs on the worker that failed
  Logger* logger = nullptr;
  bool DisablePurge = false;        // keep idle workers forever
  size_t StackSize = 512 * 1024;
};

class Pool {
 public:
  // A capacity of 0 or less gives a pool without bound (Cap() reads -1).
  Pool(int capacity, Options options);
  ~Pool();  // releases the pool and stops the sweeper
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Hands f to an idle worker or a new one; waits while the pool is full.
  base::Error Submit(std::function<void()> f);
  // Called from inside a task of this pool: makes f the next task of the worker running it,
  // started as soon as the current task returns, so that the worker goes straight on. False
  // (f left as it is) anywhere else, once the pool is released, or above a lowered capacity.
  bool ContinueWith(std::function<void()>& f);
  // Sets a new capacity; ignores 0 or less, the current value, and unbounded pools.
  void Tune(int size);
  int Running() const;  // workers alive, busy or idle
  int Cap() const;
  int Waiting() const;  // submitters waiting for a worker
  void Release();
  bool IsClosed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sys::pool
