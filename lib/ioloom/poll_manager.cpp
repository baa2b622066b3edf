/*
 * Starts, resizes and closes the set of pollers and picks one for a new descriptor. Pick drives it
 * through status_: the caller that moves it from uninitialized to initializing calls Run, while
 * the others yield and look again. Run brings polls_ to numLoops_ and gives the balancer the same
 * list. SetNumLoops only stores the number and resets the status, so the next Pick does the
 * resizing. The balancers do not lock; the manager calls them under mu_.
 */
#include "lib/ioloom/poll_manager.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/ioloom/log.h"
#include "lib/utils/lang/fastrand/fastrand.h"

namespace ioloom {

namespace {

class roundRobinLB : public loadbalance {
 public:
  explicit roundRobinLB(std::vector<std::shared_ptr<Poll>> polls) { Rebalance(std::move(polls)); }
  LoadBalance Kind() const override { return RoundRobin; }
  Poll* Pick() override {
    if (pollSize_ == 0) return nullptr;
    // The count is raised before use, so with three pollers the picks go to index 1, 2, 0 and 1
    // again.
    uint64_t idx = accepted_.fetch_add(1) + 1;
    return polls_[idx % pollSize_].get();
  }
  // accepted_ is kept, so the rotation goes on from the old count over the new list.
  void Rebalance(std::vector<std::shared_ptr<Poll>> polls) override {
    polls_ = std::move(polls);
    pollSize_ = polls_.size();
  }

 private:
  std::vector<std::shared_ptr<Poll>> polls_;
  std::atomic<uint64_t> accepted_{0};
  size_t pollSize_ = 0;
};

class randomLB : public loadbalance {
 public:
  explicit randomLB(std::vector<std::shared_ptr<Poll>> polls) { Rebalance(std::move(polls)); }
  LoadBalance Kind() const override { return Random; }
  Poll* Pick() override {
    if (pollSize_ == 0) return nullptr;
    return polls_[static_cast<size_t>(utils::lang::fastrand::Intn(static_cast<int>(pollSize_)))]
        .get();
  }
  void Rebalance(std::vector<std::shared_ptr<Poll>> polls) override {
    polls_ = std::move(polls);
    pollSize_ = polls_.size();
  }

 private:
  std::vector<std::shared_ptr<Poll>> polls_;
  size_t pollSize_ = 0;
};

}  // namespace

std::unique_ptr<loadbalance> newLoadbalance(LoadBalance kind,
                                            std::vector<std::shared_ptr<Poll>> polls) {
  if (kind == Random) return std::make_unique<randomLB>(std::move(polls));
  return std::make_unique<roundRobinLB>(std::move(polls));
}

manager::manager(int numLoops, PollOpener opener)
    : numLoops_(numLoops), opener_(opener ? std::move(opener) : PollOpener(openPoll)) {
  balance_ = newLoadbalance(RoundRobin, {});
}

manager::~manager() = default;

base::Error manager::SetNumLoops(int n) {
  if (n < 1) return base::New(base::Sprintf("set invalid numLoops[%d]", n));
  numLoops_.store(n);
  // Stored after the number, so a Pick that sees this reset also reads the new number.
  status_.store(managerUninitialized);
  return nullptr;
}

base::Error manager::SetLoadBalance(LoadBalance kind) {
  std::lock_guard<std::mutex> lock(mu_);
  // Asking for the kind in use keeps the balancer and its place in the rotation.
  if (balance_ && balance_->Kind() == kind) return nullptr;
  balance_ = newLoadbalance(kind, polls_);
  return nullptr;
}

size_t manager::Running() {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_.size();
}

base::Error manager::Run() {
  base::Error err;
  {
    // The block ends before the failure path calls Close, which locks mu_ itself and would
    // deadlock under it.
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = static_cast<size_t>(numLoops_.load());
    if (n == polls_.size()) return nullptr;
    std::vector<std::shared_ptr<Poll>> polls;
    if (n < polls_.size()) {
      // Shrinking keeps the first n: going from 3 to 1 closes the pollers at index 1 and 2, and a
      // failed close is only logged.
      polls.assign(polls_.begin(), polls_.begin() + static_cast<ptrdiff_t>(n));
      for (size_t i = n; i < polls_.size(); ++i) {
        if (base::Error cerr = polls_[i]->Close()) {
          logger().Warnf("IOLOOM: poller close failed: %v\n", cerr);
        }
      }
    } else {
      // Growing works on a copy, so polls_ stays as it was until each new poller has its thread.
      polls = polls_;
      while (polls.size() < n) {
        auto p = opener_();
        if (!p.ok()) {
          err = p.err();
          break;
        }
        std::shared_ptr<Poll> poll = *p;
        // The thread's own reference keeps the poller alive until Wait returns, even after polls_
        // has dropped it.
        base::Error gerr = base::Go([poll] { (void)poll->Wait(); }, {.name = "ioloom-poll"});
        if (gerr) {
          (void)poll->Close();
          err = gerr;
          break;
        }
        polls.push_back(poll);
      }
      if (err) {
        // Pollers already started for this attempt are closed with the rest.
        for (size_t i = polls_.size(); i < polls.size(); ++i) (void)polls[i]->Close();
      }
    }
    if (!err) {
      polls_ = polls;
      if (!balance_) balance_ = newLoadbalance(RoundRobin, {});
      balance_->Rebalance(polls_);
      return nullptr;
    }
  }
  (void)Close();
  return err;
}

base::Result<Poll*> manager::Pick() {
  for (;;) {
    if (status_.load() == managerInitialized) {
      std::lock_guard<std::mutex> lock(mu_);
      Poll* p = balance_ ? balance_->Pick() : nullptr;
      if (p != nullptr) return p;
      return base::New("ioloom: no poller is running");
    }
    // Set anew on each pass, because a failed exchange overwrites s with the status it found.
    int32_t s = managerUninitialized;
    if (status_.compare_exchange_strong(s, managerInitializing)) {
      base::Error err = Run();
      if (err) {
        // Leave the manager to be started again by the next Pick.
        status_.store(managerUninitialized);
        return err;
      }
      status_.store(managerInitialized);
      continue;
    }
    sched_yield();
  }
}

base::Error manager::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  base::Error err;
  for (auto& p : polls_) err = p->Close();
  // The pollers restart from nothing at the next Pick; numLoops keeps the wanted number.
  polls_.clear();
  balance_ = newLoadbalance(RoundRobin, {});
  return err;
}

int defaultNumLoops() {
  // The affinity mask counts the processors the calling thread may run on. For example, 40 give 40
  // / 20 + 1 = 3 pollers, and 19 or fewer give 1.
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  if (cpus <= 0) cpus = 1;
  return cpus / 20 + 1;
}

manager& pollmanager() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static manager* m = new manager(defaultNumLoops());
  return *m;
}

}  // namespace ioloom
