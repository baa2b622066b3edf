#include "lib/metrics/metric_cache.h"

#include <array>
#include <condition_variable>
#include <vector>

#include "lib/base/thread.h"
#include "lib/metrics/errors.h"

namespace metrics {

namespace {

struct asyncTask {
  senderInterface* sender = nullptr;
  metricEntities* entities = nullptr;
};

// The bounded queue of full batches: a fixed ring, so that handing over a batch allocates
// nothing. Offer never waits; Take waits for a task or the close.
class taskQueue {
 public:
  bool offer(asyncTask t) {
    std::lock_guard lk(mu_);
    if (closed_ || n_ == ring_.size()) return false;
    ring_[(head_ + n_) % ring_.size()] = t;
    n_++;
    cv_.notify_one();
    return true;
  }
  // False once the queue is closed and empty.
  bool take(asyncTask& out) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return n_ > 0 || closed_; });
    if (n_ == 0) return false;
    out = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    n_--;
    return true;
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::array<asyncTask, asyncChanBuffer> ring_{};
  size_t head_ = 0;
  size_t n_ = 0;
  bool closed_ = false;
};

// The queue and its workers; made on first use and kept for the life of the process.
class sendWorkers {
 public:
  sendWorkers() { start(); }

  // False when the queue is full or stopped (running() tells which).
  bool offer(asyncTask t) { return ch_.load(std::memory_order_acquire)->offer(t); }
  bool running() const { return running_.load(std::memory_order_acquire); }

  void start() {
    std::lock_guard lk(lifeMu_);
    if (running_.load()) return;
    // A stopped queue is kept: an emit may still be offering to it.
    chans_.push_back(std::make_unique<taskQueue>());
    taskQueue* ch = chans_.back().get();
    ch_.store(ch, std::memory_order_release);
    threads_.resize(asyncGoroutines);
    for (auto& t : threads_) {
      (void)t.Start([this, ch] { loop(*ch); }, {.name = "metrics-send"});
    }
    running_.store(true, std::memory_order_release);
  }

  void stop() {
    std::lock_guard lk(lifeMu_);
    if (!running_.load()) return;
    running_.store(false, std::memory_order_release);
    pause(false);
    ch_.load()->close();
    for (auto& t : threads_) t.Join();
    threads_.clear();
  }

  void pause(bool paused) {
    std::lock_guard lk(pauseMu_);
    paused_ = paused;
    pauseCv_.notify_all();
  }

 private:
  void loop(taskQueue& q) {
    for (;;) {
      waitWhilePaused();
      asyncTask t;
      if (!q.take(t)) return;
      if (t.entities == nullptr) continue;
      sendNow(t.sender, t.entities);
    }
  }

  void waitWhilePaused() {
    std::unique_lock lk(pauseMu_);
    pauseCv_.wait(lk, [this] { return !paused_; });
  }

  std::mutex lifeMu_;
  std::atomic<bool> running_{false};
  std::atomic<taskQueue*> ch_{nullptr};
  std::vector<std::unique_ptr<taskQueue>> chans_;
  std::vector<base::Thread> threads_;
  std::mutex pauseMu_;
  std::condition_variable pauseCv_;
  bool paused_ = false;
};

sendWorkers& workers() {
  static sendWorkers* w = new sendWorkers;  // lives as long as the process
  return *w;
}

}  // namespace

void sendNow(senderInterface* s, metricEntities* l) {
  if (!l->empty()) {
    if (l->IsCounter()) {
      s->SendCounter(*l);
    } else {
      s->Send(*l);
    }
  }
  mesPoolPut(l);
}

metricEntities* mcacheEntities::Add(const entityParts& e, size_t limit) {
  std::lock_guard lk(mu_);
  if (mm_ == nullptr) mm_ = mesPoolGet();
  e.assignTo(mm_->push());
  if (mm_->Len() < limit) return nullptr;
  metricEntities* full = mm_;
  mm_ = mesPoolGet();
  return full;
}

void mcacheEntities::AppendAndReset(metricEntities& out) {
  std::lock_guard lk(mu_);
  if (mm_ == nullptr) return;
  for (size_t i = 0; i < mm_->Len(); i++) out.push() = std::move((*mm_)[i]);
  mm_->Reset();
}

base::Error metricCache::Send(const entityParts& e) {
  mcacheEntities& batch = isCounterType(e.mt) ? counters_ : others_;
  metricEntities* full = batch.Add(e, maxPendingSize);
  if (full == nullptr) return nullptr;
  return send(full);
}

base::Error metricCache::send(metricEntities* l) {
  sendWorkers& w = workers();
  if (block_.load(std::memory_order_relaxed) == 1 || !w.running()) {
    sendNow(s_, l);
    return nullptr;
  }
  if (w.offer({s_, l})) return nullptr;
  if (!w.running()) {  // stopped while offering
    sendNow(s_, l);
    return nullptr;
  }
  delete l;  // the batch is lost
  return errEmitBufferFull();
}

void metricCache::Flush() {
  metricEntities* l = mesPoolGet();
  counters_.AppendAndReset(*l);
  if (!l->empty()) s_->SendCounter(*l);
  l->Reset();
  others_.AppendAndReset(*l);
  if (!l->empty()) s_->Send(*l);
  mesPoolPut(l);
}

void StopSendWorkers() { workers().stop(); }
void StartSendWorkersForTest() { workers().start(); }
void PauseSendWorkersForTest(bool paused) { workers().pause(paused); }

}  // namespace metrics
