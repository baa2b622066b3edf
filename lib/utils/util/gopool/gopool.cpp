#include "lib/utils/util/gopool/gopool.h"

#include <limits>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/utils/util/logger/logger.h"

namespace utils::util::gopool {

namespace {

struct Task {
  base::Context ctx;
  std::function<void()> f;
  Task* next = nullptr;

  void zero() {
    ctx = base::Context();
    f = nullptr;
    next = nullptr;
  }
};

// Free list of task records shared by every pool; records are cleared before they go back.
class TaskFreeList {
 public:
  Task* Get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return new Task();
    Task* t = free_.back();
    free_.pop_back();
    return t;
  }
  void Put(Task* t) {
    t->zero();
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(t);
  }

 private:
  std::mutex mu_;
  std::vector<Task*> free_;
};

TaskFreeList& taskPool() {
  static TaskFreeList* list = new TaskFreeList();
  return *list;
}

class PoolImpl : public Pool, public std::enable_shared_from_this<PoolImpl> {
 public:
  PoolImpl(std::string name, int32_t cap, Config config)
      : name_(std::move(name)), cap_(cap), config_(config) {}

  void CtxGo(const base::Context& ctx, std::function<void()> f) override {
    Task* t = taskPool().Get();
    t->ctx = ctx;
    t->f = std::move(f);
    {
      std::lock_guard<std::mutex> lock(taskLock_);
      if (taskHead_ == nullptr) {
        taskHead_ = t;
        taskTail_ = t;
      } else {
        taskTail_->next = t;
        taskTail_ = t;
      }
    }
    taskCount_.fetch_add(1);
    if ((taskCount_.load() >= config_.ScaleThreshold && workerCount_.load() < cap_.load()) ||
        workerCount_.load() == 0) {
      workerCount_.fetch_add(1);
      StartWorker();
    }
  }

  void Spawn(std::function<void()> f) override { CtxGo(base::Background(), std::move(f)); }
  const std::string& Name() const override { return name_; }
  void SetCap(int32_t cap) override { cap_.store(cap); }
  void SetPanicHandler(PanicHandler handler) override { panicHandler_ = std::move(handler); }
  int32_t WorkerCount() const override { return workerCount_.load(); }

 private:
  void StartWorker() {
    // The worker keeps the pool alive while it runs.
    std::shared_ptr<PoolImpl> self = shared_from_this();
    base::Error err = base::Go([self] { self->RunWorker(); }, {.name = "gopool"});
    if (err) {
      // No thread: run the queue on this thread rather than leave functions behind.
      RunWorker();
    }
  }

  void RunWorker() {
    for (;;) {
      Task* t;
      {
        std::unique_lock<std::mutex> lock(taskLock_);
        t = taskHead_;
        if (t == nullptr) {
          workerCount_.fetch_sub(1);
          return;
        }
        taskHead_ = t->next;
        if (taskHead_ == nullptr) taskTail_ = nullptr;
        taskCount_.fetch_sub(1);
      }
      RunGuarded(t);
      taskPool().Put(t);
    }
  }

  void RunGuarded(Task* t) {
    try {
      t->f();
    } catch (...) {
      base::PanicInfo info = base::DescribePanic(std::current_exception());
      if (panicHandler_) {
        panicHandler_(t->ctx, info.value);
      } else {
        std::string msg = base::Sprintf("GOPOOL: panic in pool: %s: %v: %s", name_, info.value,
                                        info.stack);
        logger::CtxErrorf(t->ctx, "%s", msg);
      }
    }
  }

  std::string name_;
  std::atomic<int32_t> cap_;
  Config config_;
  Task* taskHead_ = nullptr;
  Task* taskTail_ = nullptr;
  std::mutex taskLock_;
  std::atomic<int32_t> taskCount_{0};
  std::atomic<int32_t> workerCount_{0};
  PanicHandler panicHandler_;
};

}  // namespace

Config NewConfig() { return Config{defaultScalaThreshold}; }

std::shared_ptr<Pool> NewPool(std::string name, int32_t cap, Config config) {
  return std::make_shared<PoolImpl>(std::move(name), cap, config);
}

Pool& DefaultPool() {
  static std::shared_ptr<Pool>* pool = new std::shared_ptr<Pool>(
      NewPool("gopool.DefaultPool", std::numeric_limits<int32_t>::max(), NewConfig()));
  return **pool;
}

void CtxGo(const base::Context& ctx, std::function<void()> f) {
  DefaultPool().CtxGo(ctx, std::move(f));
}

}  // namespace utils::util::gopool
