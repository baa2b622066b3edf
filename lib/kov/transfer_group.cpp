// The cancel signal and the cancel hook of the resumable transfers.
#include "lib/kov/transfer_group.h"

namespace kov {

// The wake functions are copied under the lock and run after it is released, so one that calls
// back into the signal does not deadlock. A copy may still run just after its Unwatch, so what it
// captures must stay alive on its own.
void transferSignal::Fire() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (fired_) return;
    fired_ = true;
    for (auto& [id, fn] : watchers_) wake.push_back(fn);
  }
  for (auto& fn : wake) fn();
}

bool transferSignal::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

// Storing the function and testing fired_ share one lock: a concurrent Fire either finds the new
// entry or has already set fired_, and then the caller's thread runs wake here. The wake-up is
// neither lost nor doubled.
uint64_t transferSignal::Watch(std::function<void()> wake) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = ++next_;
    watchers_[id] = wake;
    if (!fired_) return id;
  }
  wake();
  return id;
}

void transferSignal::Unwatch(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  watchers_.erase(id);
}

std::shared_ptr<CancelHook> NewCancelHook() { return std::make_shared<canceler>(); }

void canceler::Cancel(bool abort) {
  cancelHandle_->Fire();
  if (!abort) return;
  std::function<base::Error()> aborter;
  std::function<void()> cleaner;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) {
      pending_ = true;  // the transfer's thread cleans up when its group has stopped
      return;
    }
    aborter = aborter_;
    cleaner = cleaner_;
  }
  cleanUp(std::move(aborter), std::move(cleaner));
}

// An empty pair returns before called_ is claimed, so a Cancel(true) with nothing bound does not
// use up the single clean-up. called_ is never reset: one hook cleans up at most once, even over
// several transfers.
void canceler::cleanUp(std::function<base::Error()> aborter, std::function<void()> cleaner) {
  if (!aborter && !cleaner) return;
  int32_t expected = 0;
  if (!called_.compare_exchange_strong(expected, 1)) return;
  if (aborter) (void)aborter();
  if (cleaner) cleaner();
}

void canceler::bindAborter(std::function<base::Error()> aborter) {
  std::lock_guard<std::mutex> lock(mu_);
  aborter_ = std::move(aborter);
}

void canceler::bindCleaner(std::function<void()> cleaner) {
  std::lock_guard<std::mutex> lock(mu_);
  cleaner_ = std::move(cleaner);
}

void canceler::beginTransfer() {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = true;
  pending_ = false;
}

// The functions leave the members under the lock and run outside it. A Cancel(true) arriving later
// finds nothing bound and cannot discard a finished transfer.
void canceler::endTransfer() {
  std::function<base::Error()> aborter;
  std::function<void()> cleaner;
  bool pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    pending = pending_;
    pending_ = false;
    aborter = std::move(aborter_);
    cleaner = std::move(cleaner_);
    aborter_ = nullptr;
    cleaner_ = nullptr;
  }
  if (pending) cleanUp(std::move(aborter), std::move(cleaner));
}

// A null hook fails the cast too and takes the fallback.
std::shared_ptr<transferSignal> getCancelHandle(CancelHook* hook) {
  if (auto* c = dynamic_cast<canceler*>(hook)) return c->cancelHandle();
  return std::make_shared<transferSignal>();
}

void bindCancelHookWithAborter(CancelHook* hook, std::function<base::Error()> aborter) {
  if (auto* c = dynamic_cast<canceler*>(hook)) c->bindAborter(std::move(aborter));
}

void bindCancelHookWithCleaner(CancelHook* hook, std::function<void()> cleaner) {
  if (auto* c = dynamic_cast<canceler*>(hook)) c->bindCleaner(std::move(cleaner));
}

hookSession::hookSession(CancelHook* hook) : hook_(dynamic_cast<canceler*>(hook)) {
  if (hook_) hook_->beginTransfer();
}

// A deferred clean-up runs here, so the group should be destroyed before the session.
hookSession::~hookSession() {
  if (hook_) hook_->endTransfer();
}

}  // namespace kov
