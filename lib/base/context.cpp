#include "lib/base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "lib/base/panic.h"
#include "lib/base/thread.h"

namespace base {

// Built before ordinary static objects, so other files' static errors may wrap them.
__attribute__((init_priority(101))) const Error Canceled = New("context canceled");
__attribute__((init_priority(101))) const Error DeadlineExceeded =
    New("context deadline exceeded");

namespace detail {

using Clock = std::chrono::steady_clock;
using TimerKey = std::pair<Clock::time_point, uint64_t>;

// One cancel scope: its done state, its deadline, and the callbacks to run when it ends.
// A scope is done once an error is recorded. It also counts as done as soon as an enclosing
// scope has ended or its deadline has passed, before the callback of the parent or the deadline
// thread has reached it: the first look at its error (or a wait, or OnDone) records it then.
// So once a cancel returns, on whatever thread, the whole subtree reads as done.
class CancelState : public std::enable_shared_from_this<CancelState> {
 public:
  CancelState(std::shared_ptr<CancelState> parent, std::optional<Clock::time_point> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {}
  ~CancelState();

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  bool IsDone() const {
    for (const CancelState* s = this; s != nullptr; s = s->parent_.get()) {
      if (s->done_.load(std::memory_order_acquire)) return true;
    }
    return deadline_ && Clock::now() >= *deadline_;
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
  bool WaitUntil(std::optional<Clock::time_point> until);
  CancelRegistration AddCallback(std::function<void()> fn);
  // True when the callback was still registered (so it will never run).
  bool RemoveCallback(uint64_t id);
  // Holds the registration on the parent until this scope is cancelled or destroyed.
  void AdoptParentRegistration(CancelRegistration reg);
  void AdoptTimer(TimerKey key);
  size_t PendingCallbacks() {
    std::lock_guard lk(mu_);
    return callbacks_.size();
  }

 private:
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
    if (deadline_ && Clock::now() >= *deadline_) RecordLocked(DeadlineExceeded);
  }
  void RunCallbacks();

  const std::shared_ptr<CancelState> parent_;  // the enclosing scope, if any
  const std::optional<Clock::time_point> deadline_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;  // done, and the end of each callback run
  Error err_;                   // written once, under mu_, before done_ is set
  bool fired_ = false;          // Cancel has taken the callbacks
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t running_id_ = 0;  // the callback being run, 0 for none
  std::thread::id running_thread_;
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

  TimerKey Add(Clock::time_point when, std::weak_ptr<CancelState> state) {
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
      Clock::time_point when = it->first.first;  // a copy: the entry may go while we wait
      if (Clock::now() < when) {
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
    if (fired_) return;
    fired_ = true;
    parent_reg = std::move(parent_reg_);
    timer = std::exchange(timer_, std::nullopt);
  }
  parent_reg.Stop();
  if (timer) DeadlineTimer::Get().Remove(*timer);
  RunCallbacks();
}

void CancelState::RunCallbacks() {
  std::unique_lock lk(mu_);
  while (!callbacks_.empty()) {
    {
      auto entry = callbacks_.extract(callbacks_.begin());
      running_id_ = entry.key();
      running_thread_ = std::this_thread::get_id();
      lk.unlock();
      RunAndReportPanics(entry.mapped());
    }  // the callback is destroyed outside the lock: it may hold the last handle of a context
    lk.lock();
    running_id_ = 0;
    running_thread_ = {};
    cv_.notify_all();
  }
}

bool CancelState::WaitUntil(std::optional<Clock::time_point> until) {
  std::unique_lock lk(mu_);
  for (;;) {
    CatchUpLocked();
    if (done_.load(std::memory_order_relaxed)) return true;
    if (until && Clock::now() >= *until) return false;
    std::optional<Clock::time_point> wake = deadline_;
    if (until && (!wake || *until < *wake)) wake = until;
    if (wake) {
      cv_.wait_until(lk, *wake);
    } else {
      cv_.wait(lk);
    }
  }
}

CancelRegistration CancelState::AddCallback(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    CatchUpLocked();
    if (!done_.load(std::memory_order_relaxed)) {
      uint64_t id = ++next_id_;
      callbacks_.emplace(id, std::move(fn));
      return CancelRegistration(shared_from_this(), id);
    }
  }
  RunAndReportPanics(fn);
  return {};
}

bool CancelState::RemoveCallback(uint64_t id) {
  std::unique_lock lk(mu_);
  if (auto entry = callbacks_.extract(id)) {
    lk.unlock();  // the callback is destroyed outside the lock: it may hold a context
    return true;
  }
  // A callback may end its own registration (or drop the last handle of a context that holds
  // it); only another thread waits for it to finish.
  if (running_thread_ != std::this_thread::get_id()) {
    cv_.wait(lk, [&] { return running_id_ != id; });
  }
  return false;
}

void CancelState::AdoptParentRegistration(CancelRegistration reg) {
  std::unique_lock lk(mu_);
  if (fired_) {
    lk.unlock();
    reg.Stop();
    return;
  }
  parent_reg_ = std::move(reg);
}

void CancelState::AdoptTimer(TimerKey key) {
  std::unique_lock lk(mu_);
  if (fired_) {
    lk.unlock();
    DeadlineTimer::Get().Remove(key);
    return;
  }
  timer_ = key;
}

size_t PendingCallbacks(const Context& ctx) {
  CancelState* s = ctx.state();
  return s ? s->PendingCallbacks() : 0;
}

size_t PendingDeadlines() { return DeadlineTimer::Get().Pending(); }

}  // namespace detail

using detail::CancelState;
using detail::Clock;
using detail::ContextNode;

// ---- CancelRegistration ----

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool CancelRegistration::Stop() {
  if (!state_) return false;
  std::shared_ptr<CancelState> state = std::move(state_);
  return state->RemoveCallback(std::exchange(id_, 0));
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

std::optional<Clock::time_point> Context::Deadline() const {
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
Clock::time_point AddSaturated(Clock::time_point now, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return now;
  if (d >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

}  // namespace

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(AddSaturated(Clock::now(), timeout));
}

bool Context::WaitUntil(Clock::time_point until) const {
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

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  std::optional<Clock::time_point> inherited = parent.Deadline();
  if (inherited && *inherited <= deadline) return WithCancel(parent);
  std::shared_ptr<CancelState> enclosing = parent.node_ ? parent.node_->state : nullptr;
  auto state = std::make_shared<CancelState>(enclosing, deadline);
  LinkToParent(enclosing, state);
  if (Clock::now() >= deadline) {
    state->Cancel(DeadlineExceeded);
  } else if (deadline != Clock::time_point::max()) {
    state->AdoptTimer(detail::DeadlineTimer::Get().Add(deadline, state));
  }
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  node->state = state;
  return {Context(std::move(node)), CancelFunc(std::move(state))};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, AddSaturated(Clock::now(), timeout));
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
