// The task group of the resumable transfers: one scheduler thread hands part tasks over a queue
// of at most 100 places to the worker threads, and Wait, on the transfer's own thread, takes
// each outcome, records it in the checkpoint, posts the part event and stops early on a part
// answered 403, 404 or 405 or on the cancel signal. With checkpointing on, one writer thread
// stores the checkpoint's changes (the parts finished since its last store): at most one store
// in flight, parts finished meanwhile go together into the next. Also the cancel signal and
// the cancel hook.
// A group is driven by one thread; Wait stops and joins every thread of the group before it
// returns, so nothing of the group runs after the transfer call.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/result.h"
#include "lib/base/thread.h"
#include "lib/kov/error.h"

namespace kov {

// The part events of a group, the first argument of PostEvent.
inline constexpr int EventPartSucceed = 3;
inline constexpr int EventPartFailed = 4;
inline constexpr int EventPartAborted = 5;
inline constexpr int DefaultTaskBufferSize = 100;

// A one-shot signal several groups watch together: fired once, it stays fired. Thread-safe.
class transferSignal {
 public:
  void Fire();
  bool Fired() const;
  // Runs wake when the signal fires (at once when it has). The function is kept until Unwatch.
  uint64_t Watch(std::function<void()> wake);
  void Unwatch(uint64_t id);

 private:
  mutable std::mutex mu_;
  bool fired_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, std::function<void()>> watchers_;
};

// Stops a running transfer from outside. Only the library's own canceler implements it.
class CancelHook {
 public:
  virtual ~CancelHook() = default;
  // Fires the cancel signal: the running transfer stops and keeps its checkpoint for a later
  // call (abort false). With abort true the transfer also discards its work once: the multipart
  // upload is aborted and the transfer's files are removed, on the transfer's own thread when
  // a transfer is running. Safe from any thread.
  virtual void Cancel(bool abort) = 0;

 private:
  friend class canceler;
  CancelHook() = default;
  virtual void internal() = 0;
};

// A new cancel hook, to be set in a transfer's input.
std::shared_ptr<CancelHook> NewCancelHook();

class canceler final : public CancelHook {
 public:
  canceler() : cancelHandle_(std::make_shared<transferSignal>()) {}
  void Cancel(bool abort) override;

  std::shared_ptr<transferSignal> cancelHandle() const { return cancelHandle_; }
  void bindAborter(std::function<base::Error()> aborter);
  void bindCleaner(std::function<void()> cleaner);
  // Marks a transfer as running; its end runs a clean-up asked for meanwhile and unbinds.
  void beginTransfer();
  void endTransfer();

 private:
  void internal() override {}
  void cleanUp(std::function<base::Error()> aborter, std::function<void()> cleaner);

  std::shared_ptr<transferSignal> cancelHandle_;
  std::atomic<int32_t> called_{0};
  std::mutex mu_;
  std::function<base::Error()> aborter_;
  std::function<void()> cleaner_;
  bool running_ = false;
  bool pending_ = false;
};

// The hook's signal, or a new one that never fires (no hook, or not the library's).
std::shared_ptr<transferSignal> getCancelHandle(CancelHook* hook);
void bindCancelHookWithAborter(CancelHook* hook, std::function<base::Error()> aborter);
void bindCancelHookWithCleaner(CancelHook* hook, std::function<void()> cleaner);

// Keeps a transfer marked as running on its hook for the length of the call.
class hookSession {
 public:
  explicit hookSession(CancelHook* hook);
  ~hookSession();
  hookSession(const hookSession&) = delete;
  hookSession& operator=(const hookSession&) = delete;

 private:
  canceler* hook_;
};

// One part of a transfer: its request on a worker thread, a part record or an error.
template <class R>
class task {
 public:
  virtual ~task() = default;
  virtual base::Result<R> Do(const base::Context& ctx) = 0;
};

// What the group calls on the transfer's checkpoint record. UpdatePartsInfo runs on the Wait
// thread and TakeChanges on the group's checkpoint writer, never at the same time (the group
// holds its record lock around both); StoreChanges runs on the writer outside that lock.
template <class R>
class checkPoint {
 public:
  virtual ~checkPoint() = default;
  virtual std::string GetCheckPointFilePath() const = 0;
  // Removes the checkpoint's files (a failure is ignored).
  virtual void Remove() = 0;
  virtual void UpdatePartsInfo(const R& result) = 0;
  // What to store for the parts recorded since the last call (taken: the next call starts
  // after them), and its storing.
  virtual base::Result<std::string> TakeChanges() = 0;
  virtual base::Error StoreChanges(const std::string& text) = 0;
};

// The transfer's event poster, on the Wait thread; result is null for failures.
template <class R>
class postEvent {
 public:
  virtual ~postEvent() = default;
  virtual void PostEvent(int eventType, const R* result, const base::Error& err) = 0;
};

inline int minInt(int a, int b) { return a < b ? a : b; }

template <class R>
class taskGroup {
 public:
  struct WaitResult {
    int succeeded = 0;
    base::Error err;
  };

  taskGroup(const base::Context& ctx, std::shared_ptr<transferSignal> cancelHandle,
            int routinesNum, checkPoint<R>* cp, postEvent<R>* pe, bool enableCheckPoint,
            std::vector<std::unique_ptr<task<R>>> tasks)
      : cancelHandle_(std::move(cancelHandle)),
        routinesNum_(std::max(routinesNum, 0)),
        checkPoint_(cp),
        postEvent_(pe),
        enableCheckPoint_(enableCheckPoint),
        tasks_(std::move(tasks)),
        state_(std::make_shared<state>()) {
    // A group with tasks always has a worker, so Wait cannot wait for nobody.
    if (!tasks_.empty() && routinesNum_ < 1) routinesNum_ = 1;
    state_->capacity = static_cast<size_t>(minInt(routinesNum_, DefaultTaskBufferSize));
    auto [child, cancel] = base::WithCancel(ctx);
    ctx_ = child;
    cancelCtx_ = cancel;
    std::shared_ptr<state> s = state_;
    watchId_ = cancelHandle_->Watch([s] {
      std::lock_guard<std::mutex> lock(s->mu);
      s->canceled = true;
      s->wakeAll();
    });
  }
  ~taskGroup() {
    stopAndJoin();
    cancelHandle_->Unwatch(watchId_);
  }
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;

  // Starts the workers (and the checkpoint writer); an error when the system refuses a thread
  // (the group is then stopped).
  base::Error RunWorker() {
    if (enableCheckPoint_ && !tasks_.empty()) {
      base::Thread t;
      base::Error e = t.Start([this] { checkpointWriter(); }, base::ThreadOptions{"kov-ckpt"});
      if (e) {
        stopAndJoin();
        return e;
      }
      threads_.push_back(std::move(t));
    }
    for (int i = 0; i < routinesNum_; i++) {
      base::Thread t;
      base::Error e = t.Start([this] { worker(); }, base::ThreadOptions{"kov-part"});
      if (e) {
        stopAndJoin();
        return e;
      }
      threads_.push_back(std::move(t));
    }
    return {};
  }
  base::Error Scheduler() {
    base::Thread t;
    base::Error e = t.Start([this] { scheduler(); }, base::ThreadOptions{"kov-sched"});
    if (e) {
      stopAndJoin();
      return e;
    }
    threads_.push_back(std::move(t));
    return {};
  }

  WaitResult Wait() {
    WaitResult out;
    int failed = 0;
    const int n = static_cast<int>(tasks_.size());
    while (out.succeeded + failed < n) {
      std::optional<base::Result<R>> got = takeOutcome();
      if (!got) break;  // the cancel signal (or a refused thread) stopped the group
      if (got->ok()) {
        out.succeeded++;
        {
          std::lock_guard<std::mutex> lock(recordMu_);
          checkPoint_->UpdatePartsInfo(**got);
        }
        if (enableCheckPoint_) markDirty();
        postEvent_->PostEvent(EventPartSucceed, &**got, {});
        continue;
      }
      const base::Error& err = got->err();
      int status = StatusCode(err);
      if (status == 403 || status == 404 || status == 405) {
        stopAndJoin();
        std::string path = checkPoint_->GetCheckPointFilePath();
        if (enableCheckPoint_ && !path.empty()) checkPoint_->Remove();
        postEvent_->PostEvent(EventPartAborted, nullptr, err);
        out.err = base::New(
            base::Sprintf("status code not service error, err:%s. ", err.Message()));
        return out;
      }
      postEvent_->PostEvent(EventPartFailed, nullptr, err);
      failed++;
    }
    stopAndJoin();
    return out;
  }

 private:
  // One condition per kind of waiter, so each hand-over wakes only a thread that can proceed;
  // a stop wakes them all.
  struct state {
    std::mutex mu;
    std::condition_variable room;      // the scheduler: the queue has a free place
    std::condition_variable work;      // idle workers: a task is queued or the queue closed
    std::condition_variable slotFree;  // workers holding an outcome: the slot is empty
    std::condition_variable handedOver;  // the worker whose outcome is in the slot: Wait took it
    std::condition_variable outcome;   // Wait: an outcome is in the slot
    std::deque<size_t> queue;
    size_t capacity = 0;
    bool closed = false;
    bool stopped = false;   // the group's own stop: abort, or Wait has returned
    bool canceled = false;  // the cancel signal fired
    std::optional<base::Result<R>> slot;
    uint64_t placed = 0;
    uint64_t taken = 0;
    bool halted() const { return stopped || canceled; }
    void wakeAll() {
      room.notify_all();
      work.notify_all();
      slotFree.notify_all();
      handedOver.notify_all();
      outcome.notify_all();
    }
  };

  void scheduler() {
    state& s = *state_;
    for (size_t i = 0; i < tasks_.size(); i++) {
      std::unique_lock<std::mutex> lock(s.mu);
      if (s.halted()) return;
      s.room.wait(lock, [&] { return s.halted() || s.queue.size() < s.capacity; });
      if (s.halted()) return;
      s.queue.push_back(i);
      s.work.notify_one();
    }
    std::lock_guard<std::mutex> lock(s.mu);
    s.closed = true;
    s.work.notify_all();
  }

  void worker() {
    state& s = *state_;
    for (;;) {
      size_t idx;
      {
        std::unique_lock<std::mutex> lock(s.mu);
        s.work.wait(lock, [&] { return s.halted() || !s.queue.empty() || s.closed; });
        if (s.halted() || s.queue.empty()) return;
        idx = s.queue.front();
        s.queue.pop_front();
        s.room.notify_one();
      }
      base::Result<R> r = tasks_[idx]->Do(ctx_);
      std::unique_lock<std::mutex> lock(s.mu);
      s.slotFree.wait(lock, [&] { return s.halted() || !s.slot; });
      if (s.halted()) return;  // the outcome is dropped: the part counts as not done
      s.slot.emplace(std::move(r));
      uint64_t mine = ++s.placed;
      s.outcome.notify_one();
      // Only this worker waits here: the slot holds one outcome at a time.
      s.handedOver.wait(lock, [&] { return s.halted() || s.taken >= mine; });
      if (s.halted()) return;
    }
  }

  // The next outcome, or nothing once the group is stopped or cancelled.
  std::optional<base::Result<R>> takeOutcome() {
    state& s = *state_;
    std::unique_lock<std::mutex> lock(s.mu);
    s.outcome.wait(lock, [&] { return s.halted() || s.slot.has_value(); });
    if (s.halted()) return std::nullopt;
    std::optional<base::Result<R>> got = std::move(s.slot);
    s.slot.reset();
    s.taken++;
    s.handedOver.notify_one();
    s.slotFree.notify_one();
    return got;
  }

  void markDirty() {
    std::lock_guard<std::mutex> lock(writerMu_);
    dirty_ = true;
    writerCv_.notify_one();
  }

  // Stores the changes whenever parts finished since the last store; on stop it stores what is
  // still pending, then ends.
  void checkpointWriter() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(writerMu_);
        writerCv_.wait(lock, [&] { return dirty_ || writerStop_; });
        if (!dirty_) return;
        dirty_ = false;
      }
      base::Result<std::string> text = [&] {
        std::lock_guard<std::mutex> lock(recordMu_);
        return checkPoint_->TakeChanges();
      }();
      if (text.ok() && !text->empty()) (void)checkPoint_->StoreChanges(*text);
    }
  }

  void stopAndJoin() {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->stopped = true;
      state_->wakeAll();
    }
    {
      std::lock_guard<std::mutex> lock(writerMu_);
      writerStop_ = true;
      writerCv_.notify_one();
    }
    cancelCtx_();
    for (auto& t : threads_) t.Join();
    threads_.clear();
  }

  std::shared_ptr<transferSignal> cancelHandle_;
  int routinesNum_;
  checkPoint<R>* checkPoint_;
  postEvent<R>* postEvent_;
  bool enableCheckPoint_;
  std::vector<std::unique_ptr<task<R>>> tasks_;
  std::shared_ptr<state> state_;
  base::Context ctx_;
  base::CancelFunc cancelCtx_;
  uint64_t watchId_ = 0;
  std::vector<base::Thread> threads_;
  std::mutex recordMu_;  // the checkpoint record, between Wait and the writer
  std::mutex writerMu_;
  std::condition_variable writerCv_;
  bool dirty_ = false;
  bool writerStop_ = false;
};

}  // namespace kov
