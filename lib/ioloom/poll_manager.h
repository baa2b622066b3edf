// The poll manager: the process's pollers, started lazily by the first Pick and resized by
// SetNumLoops, and the balancer that picks a poller per new descriptor (round-robin by
// default). Pick may be called from any thread; exactly one caller starts the pollers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/ioloom/poll.h"

namespace ioloom {

enum LoadBalance : int { RoundRobin = 0, Random = 1 };

class loadbalance {
 public:
  virtual ~loadbalance() = default;
  virtual LoadBalance Kind() const = 0;
  virtual Poll* Pick() = 0;
  virtual void Rebalance(std::vector<std::shared_ptr<Poll>> polls) = 0;
};

std::unique_ptr<loadbalance> newLoadbalance(LoadBalance kind,
                                            std::vector<std::shared_ptr<Poll>> polls);

inline constexpr int32_t managerUninitialized = 0;
inline constexpr int32_t managerInitializing = 1;
inline constexpr int32_t managerInitialized = 2;

using PollOpener = std::function<base::Result<std::shared_ptr<Poll>>()>;

class manager {
 public:
  // opener makes each poller (openPoll when empty) and starts nothing itself.
  explicit manager(int numLoops, PollOpener opener = nullptr);
  ~manager();

  base::Error SetNumLoops(int n);
  base::Error SetLoadBalance(LoadBalance kind);
  // Brings the running pollers to the wanted number; closes the manager on failure.
  base::Error Run();
  // The poller for a new descriptor. When starting the pollers fails the error is returned and
  // the next Pick tries again.
  base::Result<Poll*> Pick();
  base::Error Close();

  int NumLoops() const { return numLoops_.load(); }
  size_t Running();

 private:
  std::atomic<int32_t> numLoops_;
  std::atomic<int32_t> status_{managerUninitialized};
  PollOpener opener_;
  std::mutex mu_;  // guards balance_ and polls_ against SetLoadBalance/Close from other threads
  std::unique_ptr<loadbalance> balance_;
  std::vector<std::shared_ptr<Poll>> polls_;
};

// (usable processors / 20) + 1.
int defaultNumLoops();
// The process's manager.
manager& pollmanager();

}  // namespace ioloom
