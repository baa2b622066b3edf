#include "lib/base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/base/panic.h"
#include "lib/base/thread.h"

namespace base {

namespace {

// An error kept for the whole life of the process, its destructor never run: a detached thread
// that cancels a context while the process exits (after main has returned and static objects
// are being destroyed) still finds it.
union immortalError {
  explicit immortalError(const char* text) : err(New(text)) {}
  ~immortalError() {}
  Error err;
};

// Built before ordinary static objects, so other files' static errors may wrap them.
__attribute__((init_priority(101))) immortalError canceled("context canceled");
__attribute__((init_priority(101))) immortalError deadlineExceeded("context deadline exceeded");

}  // namespace

const Error& Canceled = canceled.err;
const Error& DeadlineExceeded = deadlineExceeded.err;

namespace detail {

using SteadyClock = std::chrono::steady_clock;
using TimerKey = std::pair<SteadyClock::time_point, uint64_t>;

// One callback registered with OnDone. Its CancelRegistration owns it; while it waits to run it
// is linked into one shard of its scope's list.
struct CallbackNode {
  std::function<void()> fn;
  struct CallbackShard* shard = nullptr;
  CallbackNode* prev = nullptr;  // the links and `linked` are guarded by shard->mu
  CallbackNode* next = nullptr;
  bool linked = false;
};

// A slice of a scope's callback list with a lock of its own, on its own cache line. Callbacks
// run in the order they were registered within a shard.
struct alignas(64) CallbackShard {
  std::mutex mu;
  CallbackNode* head = nullptr;
  CallbackNode* tail = nullptr;
  size_t count = 0;

  void LinkLocked(CallbackNode* n) {
    n->shard = this;
    n->prev = tail;
    n->next = nullptr;
    (tail ? tail->next : head) = n;
    tail = n;
    n->linked = true;
    ++count;
  }
  void UnlinkLocked(CallbackNode* n) {
    (n->prev ? n->prev->next : head) = n->next;
    (n->next ? n->next->prev : tail) = n->prev;
    n->prev = n->next = nullptr;
    n->linked = false;
    --count;
  }
};

// One cancel scope: its done state, its deadline, and the callbacks to run when it ends.
// A scope is done once an error is recorded. It also counts as done as soon as an enclosing
// scope has ended or its deadline has passed, before the callback of the parent or the deadline
// thread has reached it: the first look at its error (or a wait, or OnDone) records it then.
// So once a cancel returns, on whatever thread, the whole subtree reads as done.
//
// Callbacks are kept in one shard until two threads meet on its lock; from then on each thread
// registers in a shard of its own (by thread), so that the many workers of one long-lived scope
// do not queue on one lock for every exchange. Removal unlinks the node in place.
class CancelState : public std::enable_shared_from_this<CancelState> {
 public:
  CancelState(std::shared_ptr<CancelState> parent, std::optional<SteadyClock::time_point> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {}
  ~CancelState();

  const std::optional<SteadyClock::time_point>& deadline() const { return deadline_; }

  bool IsDone() const {
    for (const CancelState* s = this; s != nullptr; s = s->parent_.get()) {
      if (s->done_.load(std::memory_order_acquire)) return true;
    }
    return deadline_ && SteadyClock::now() >= *deadline_;
  }

  Error Err() {
    if (done_.load(std::memory_order_acquire)) return err_;
    if (!IsDone()) return nullptr;
    std::lock_guard lk(mu_);
    CatchUpLocked();
    return err_;
  }

  // Records err (unless the scope reads as done already) and runs the callbacks, once.
  void Cancel(const Error& err);
  // Waits until done (true) or until `until` passes (false); no time point waits forever.
  bool WaitUntil(std::optional<SteadyClock::time_point> until);
  CancelRegistration AddCallback(std::function<void()> fn);
  // Ends a registration and frees its node. True when the callback was still registered (so it
  // will never run); otherwise waits until it has finished running (unless this thread runs it).
  bool RemoveCallback(CallbackNode* node);
  // Holds the registration on the parent until this scope is cancelled or destroyed.
  void AdoptParentRegistration(CancelRegistration reg);
  void AdoptTimer(TimerKey key);
  size_t PendingCallbacks();

 private:
  static constexpr size_t kMoreShards = 15;

  void RecordLocked(Error err) {
    err_ = std::move(err);
    done_.store(true, std::memory_order_release);
    cv_.notify_all();
  }
  // Records the error of an enclosing scope that has ended, or DeadlineExceeded once the
  // deadline has passed, if no error is recorded yet.
  void CatchUpLocked() {
    if (done_.load(std::memory_order_relaxed)) return;
    for (const CancelState* s = parent_.get(); s != nullptr; s = s->parent_.get()) {
      if (s->done_.load(std::memory_order_acquire)) {
        RecordLocked(s->err_);
        return;
      }
    }
    if (deadline_ && SteadyClock::now() >= *deadline_) RecordLocked(DeadlineExceeded);
  }
  // The shard this thread registers in, locked.
  std::unique_lock<std::mutex> LockShardForThisThread(CallbackShard** shard);
  void RunCallbacks();
  void RunShard(CallbackShard& shard);

  const std::shared_ptr<CancelState> parent_;  // the enclosing scope, if any
  const std::optional<SteadyClock::time_point> deadline_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;  // done, and the end of a callback run someone waits for
  Error err_;                   // written once, under mu_, before done_ is set
  // Set once, under mu_, when Cancel takes over the callbacks; from then on none is added.
  std::atomic<bool> fired_{false};
  std::thread::id runner_;  // the thread running the callbacks, set with fired_
  std::atomic<CallbackNode*> running_{nullptr};  // the callback being run; cleared under mu_
  int stop_waiters_ = 0;                         // under mu_
  CallbackShard first_shard_;
  std::atomic<CallbackShard*> more_shards_{nullptr};  // kMoreShards of them, set under mu_
  CancelRegistration parent_reg_;
  std::optional<TimerKey> timer_;
};

struct ContextNode {
  std::shared_ptr<const ContextNode> parent;
  const ContextKey* key = nullptr;
  std::shared_ptr<const void> value;
  const std::type_info* type = nullptr;
  std::shared_ptr<CancelState> state;  // the nearest cancel scope; null: never done
};

namespace {

// The process-wide deadline thread: a queue of deadlines ordered by time. The thread is started
// on demand and ends after a second with nothing queued.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: its thread may outlive
    return *timer;                                      // static destruction
  }

  TimerKey Add(SteadyClock::time_point when, std::weak_ptr<CancelState> state) {
    std::unique_lock lk(mu_);
    TimerKey key{when, ++seq_};
    entries_.emplace(key, std::move(state));
    if (running_) {
      if (entries_.begin()->first == key) cv_.notify_one();
      return key;
    }
    running_ = true;
    lk.unlock();
    Error err = Go([this] { Run(); }, {.name = "ctx-deadline", .stack_size = kWorkerStackSize});
    if (err) {
      // Waiters still wake at the deadline on their own; only OnDone callbacks wait for the
      // next deadline to be added, which tries again.
      lk.lock();
      running_ = false;
    }
    return key;
  }

  void Remove(const TimerKey& key) {
    std::lock_guard lk(mu_);
    entries_.erase(key);
  }

  size_t Pending() {
    std::lock_guard lk(mu_);
    return entries_.size();
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (entries_.empty()) {
        if (!cv_.wait_for(lk, std::chrono::seconds(1), [&] { return !entries_.empty(); })) {
          running_ = false;
          return;
        }
        continue;
      }
      auto it = entries_.begin();
      SteadyClock::time_point when = it->first.first;  // a copy: the entry may go while we wait
      if (SteadyClock::now() < when) {
        cv_.wait_until(lk, when);
        continue;
      }
      std::weak_ptr<CancelState> weak = std::move(it->second);
      entries_.erase(it);
      lk.unlock();
      if (std::shared_ptr<CancelState> state = weak.lock()) state->Cancel(DeadlineExceeded);
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<CancelState>> entries_;
  uint64_t seq_ = 0;
  bool running_ = false;
};

}  // namespace

CancelState::~CancelState() {
  if (timer_) DeadlineTimer::Get().Remove(*timer_);
  // Every linked node's registration holds this scope, so none is left here.
  delete[] more_shards_.load(std::memory_order_relaxed);
  // parent_reg_ unregisters from the parent as it is destroyed.
}

void CancelState::Cancel(const Error& err) {
  CancelRegistration parent_reg;
  std::optional<TimerKey> timer;
  {
    std::lock_guard lk(mu_);
    // The first reason wins: a scope that already reads as done keeps that error.
    CatchUpLocked();
    if (!done_.load(std::memory_order_relaxed)) RecordLocked(err);
    if (fired_.load(std::memory_order_relaxed)) return;
    fired_.store(true, std::memory_order_release);
    runner_ = std::this_thread::get_id();
    parent_reg = std::move(parent_reg_);
    timer = std::exchange(timer_, std::nullopt);
  }
  parent_reg.Stop();
  if (timer) DeadlineTimer::Get().Remove(*timer);
  RunCallbacks();
}

void CancelState::RunCallbacks() {
  RunShard(first_shard_);
  // Loaded after fired_ was set under mu_: shards added later never receive a callback.
  if (CallbackShard* more = more_shards_.load(std::memory_order_acquire)) {
    for (size_t i = 0; i < kMoreShards; ++i) RunShard(more[i]);
  }
}

void CancelState::RunShard(CallbackShard& shard) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(shard.mu);
      CallbackNode* n = shard.head;
      if (n == nullptr) return;
      shard.UnlinkLocked(n);
      running_.store(n, std::memory_order_release);
      fn = std::move(n->fn);  // the node may be freed by its own callback
    }
    RunAndReportPanics(fn);
    fn = nullptr;  // destroyed outside any lock: it may hold the last handle of a context
    std::lock_guard lk(mu_);
    running_.store(nullptr, std::memory_order_release);
    if (stop_waiters_ > 0) cv_.notify_all();
  }
}

bool CancelState::WaitUntil(std::optional<SteadyClock::time_point> until) {
  std::unique_lock lk(mu_);
  for (;;) {
    CatchUpLocked();
    if (done_.load(std::memory_order_relaxed)) return true;
    if (until && SteadyClock::now() >= *until) return false;
    std::optional<SteadyClock::time_point> wake = deadline_;
    if (until && (!wake || *until < *wake)) wake = until;
    if (wake) {
      cv_.wait_until(lk, *wake);
    } else {
      cv_.wait(lk);
    }
  }
}

namespace {

// Each thread's shard index, handed out in turn so that a pool's threads spread evenly.
size_t ThisThreadShardIndex() {
  static std::atomic<size_t> next{0};
  thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed);
  return index;
}

}  // namespace

std::unique_lock<std::mutex> CancelState::LockShardForThisThread(CallbackShard** shard) {
  CallbackShard* more = more_shards_.load(std::memory_order_acquire);
  if (more == nullptr) {
    std::unique_lock lk(first_shard_.mu, std::try_to_lock);
    if (lk.owns_lock()) {
      *shard = &first_shard_;
      return lk;
    }
    // Another thread holds the one shard: spread this scope's registrations from now on.
    std::lock_guard g(mu_);
    more = more_shards_.load(std::memory_order_relaxed);
    if (more == nullptr && !fired_.load(std::memory_order_relaxed)) {
      more = new CallbackShard[kMoreShards];
      more_shards_.store(more, std::memory_order_release);
    }
  }
  size_t i = ThisThreadShardIndex() % (kMoreShards + 1);
  *shard = (more == nullptr || i == 0) ? &first_shard_ : &more[i - 1];
  return std::unique_lock((*shard)->mu);
}

CancelRegistration CancelState::AddCallback(std::function<void()> fn) {
  if (!IsDone()) {
    auto node = std::make_unique<CallbackNode>();
    node->fn = std::move(fn);
    CallbackShard* shard = nullptr;
    std::unique_lock lk = LockShardForThisThread(&shard);
    // Cancel sets fired_ before it takes the first shard's callbacks: one that is linked now
    // is run by it, and one that is not sees fired_ here.
    if (!fired_.load(std::memory_order_acquire)) {
      shard->LinkLocked(node.get());
      return CancelRegistration(shared_from_this(), node.release());
    }
    lk.unlock();
    fn = std::move(node->fn);
  }
  (void)Err();  // records the error of an enclosing scope that ended first
  RunAndReportPanics(fn);
  return {};
}

bool CancelState::RemoveCallback(CallbackNode* node) {
  std::unique_ptr<CallbackNode> owned(node);  // freed outside the locks: fn may hold a context
  {
    std::lock_guard lk(node->shard->mu);
    if (node->linked) {
      node->shard->UnlinkLocked(node);
      return true;
    }
  }
  // Cancel has taken it. A callback may end its own registration (or drop the last handle of a
  // context that holds it); only another thread waits for it to finish.
  std::unique_lock lk(mu_);
  if (runner_ != std::this_thread::get_id()) {
    ++stop_waiters_;
    cv_.wait(lk, [&] { return running_.load(std::memory_order_acquire) != node; });
    --stop_waiters_;
  }
  return false;
}

void CancelState::AdoptParentRegistration(CancelRegistration reg) {
  std::unique_lock lk(mu_);
  if (fired_.load(std::memory_order_relaxed)) {
    lk.unlock();
    reg.Stop();
    return;
  }
  parent_reg_ = std::move(reg);
}

void CancelState::AdoptTimer(TimerKey key) {
  std::unique_lock lk(mu_);
  if (fired_.load(std::memory_order_relaxed)) {
    lk.unlock();
    DeadlineTimer::Get().Remove(key);
    return;
  }
  timer_ = key;
}

size_t CancelState::PendingCallbacks() {
  size_t n = 0;
  {
    std::lock_guard lk(first_shard_.mu);
    n += first_shard_.count;
  }
  if (CallbackShard* more = more_shards_.load(std::memory_order_acquire)) {
    for (size_t i = 0; i < kMoreShards; ++i) {
      std::lock_guard lk(more[i].mu);
      n += more[i].count;
    }
  }
  return n;
}

size_t PendingCallbacks(const Context& ctx) {
  CancelState* s = ctx.state();
  return s ? s->PendingCallbacks() : 0;
}

size_t PendingDeadlines() { return DeadlineTimer::Get().Pending(); }

}  // namespace detail

using detail::CancelState;
using detail::SteadyClock;
using detail::ContextNode;

// ---- CancelRegistration ----

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), node_(std::exchange(other.node_, nullptr)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

bool CancelRegistration::Stop() {
  if (!state_) return false;
  std::shared_ptr<CancelState> state = std::move(state_);
  return state->RemoveCallback(std::exchange(node_, nullptr));
}

// ---- Context ----

CancelState* Context::state() const { return node_ ? node_->state.get() : nullptr; }

bool Context::IsDone() const {
  CancelState* s = state();
  return s != nullptr && s->IsDone();
}

Error Context::Err() const {
  CancelState* s = state();
  return s ? s->Err() : nullptr;
}

std::optional<SteadyClock::time_point> Context::Deadline() const {
  CancelState* s = state();
  return s ? s->deadline() : std::nullopt;
}

bool Context::CanBeDone() const { return state() != nullptr; }

void Context::Wait() const {
  if (CancelState* s = state()) {
    s->WaitUntil(std::nullopt);
    return;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

namespace {

// now + d without overflow; a negative d gives now.
SteadyClock::time_point AddSaturated(SteadyClock::time_point now, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return now;
  if (d >= SteadyClock::time_point::max() - now) return SteadyClock::time_point::max();
  return now + std::chrono::duration_cast<SteadyClock::duration>(d);
}

}  // namespace

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(AddSaturated(SteadyClock::now(), timeout));
}

bool Context::WaitUntil(SteadyClock::time_point until) const {
  if (CancelState* s = state()) return s->WaitUntil(until);
  std::this_thread::sleep_until(until);
  return false;
}

std::shared_ptr<const void> Context::FindValue(const ContextKey& key,
                                               const std::type_info& type) const {
  for (const ContextNode* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == &key) return *n->type == type ? n->value : nullptr;
  }
  return nullptr;
}

CancelRegistration Context::OnDone(std::function<void()> fn) const {
  CancelState* s = state();
  if (s == nullptr || !fn) return {};
  return s->AddCallback(std::move(fn));
}

// ---- CancelFunc and constructors ----

void CancelFunc::operator()() const {
  if (state_) state_->Cancel(Canceled);
}

Context Background() { return Context(); }

Context TODO() { return Context(); }

namespace {

// Makes child end when parent's scope ends. The parent holds the child only weakly, and the
// child unregisters when it is cancelled or destroyed, so the parent's list does not grow.
void LinkToParent(const std::shared_ptr<CancelState>& parent,
                  const std::shared_ptr<CancelState>& child) {
  if (!parent) return;
  std::weak_ptr<CancelState> weak = child;
  CancelState* p = parent.get();  // alive while it runs its own callbacks
  child->AdoptParentRegistration(p->AddCallback([weak, p] {
    if (std::shared_ptr<CancelState> c = weak.lock()) c->Cancel(p->Err());
  }));
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  std::shared_ptr<CancelState> enclosing = parent.node_ ? parent.node_->state : nullptr;
  auto state = std::make_shared<CancelState>(enclosing, parent.Deadline());
  LinkToParent(enclosing, state);
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  node->state = state;
  return {Context(std::move(node)), CancelFunc(std::move(state))};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyClock::time_point deadline) {
  std::optional<SteadyClock::time_point> inherited = parent.Deadline();
  if (inherited && *inherited <= deadline) return WithCancel(parent);
  std::shared_ptr<CancelState> enclosing = parent.node_ ? parent.node_->state : nullptr;
  auto state = std::make_shared<CancelState>(enclosing, deadline);
  LinkToParent(enclosing, state);
  if (SteadyClock::now() >= deadline) {
    state->Cancel(DeadlineExceeded);
  } else if (deadline != SteadyClock::time_point::max()) {
    state->AdoptTimer(detail::DeadlineTimer::Get().Add(deadline, state));
  }
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  node->state = state;
  return {Context(std::move(node)), CancelFunc(std::move(state))};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, AddSaturated(SteadyClock::now(), timeout));
}

Context WithoutCancel(const Context& parent) {
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  return Context(std::move(node));
}

Context WithValueOf(const Context& parent, const ContextKey& key,
                    std::shared_ptr<const void> value, const std::type_info& type) {
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  node->key = &key;
  node->value = std::move(value);
  node->type = &type;
  node->state = parent.node_ ? parent.node_->state : nullptr;
  return Context(std::move(node));
}

}  // namespace base
