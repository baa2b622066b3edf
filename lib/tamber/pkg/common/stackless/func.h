// Stackless functions: a function run on a small bounded set of worker
// threads instead of the caller's own, for work such as compression. The
// caller waits for the result; a full queue refuses the call at once. Any
// thread may call; workers start on demand and end after a while idle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/base/duration.h"

namespace tamber::pkg::common::stackless {

// The number of processors the process may run on.
int UsableProcessors();

class Func {
 public:
  // f runs on the workers; at most `workers` run at once and `queue_size`
  // calls wait for one. A null f is a programming error (base::Panic).
  Func(std::function<void(void*)> f, int workers, size_t queue_size,
       base::Duration idle_timeout = std::chrono::seconds(30));
  // Stops the workers (see Stop).
  ~Func();
  Func(const Func&) = delete;
  Func& operator=(const Func&) = delete;

  // Runs f(ctx) on a worker and returns true when it has finished; returns
  // false at once, without running f, when the queue is full.
  bool operator()(void* ctx);

  // Lets the workers finish the queued calls and waits until all have
  // ended. Later calls start new workers.
  void Stop();

  // Workers alive and calls waiting at the moment (for tests).
  int Workers() const;
  size_t Queued() const;

 private:
  struct Work;
  void Worker();

  std::function<void(void*)> f_;
  const int max_workers_;
  const size_t queue_size_;
  const base::Duration idle_timeout_;

  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::deque<Work*> queue_;
  int workers_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

// A stackless function with one worker per usable processor and room for
// 2048 waiting calls per processor.
std::unique_ptr<Func> NewFunc(std::function<void(void*)> f);

}  // namespace tamber::pkg::common::stackless
