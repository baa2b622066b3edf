/*
 * Moves a descriptor's operator through its states with compare-and-swap steps on one atomic, and
 * recycles operators by way of two lists. alloc takes one from the chain at first_; its state then
 * goes to 1 in inuse, and to 2 and back around a dispatch (do_, done). freeable resets it and
 * notes its index, and free later puts the noted ones back on the chain.
 */
#include "lib/ioloom/fd_operator.h"

#include <sched.h>

#include "lib/ioloom/poll.h"

namespace ioloom {

namespace {

void spinLock(std::atomic<int32_t>& l) {
  int32_t zero = 0;
  while (!l.compare_exchange_strong(zero, 1)) {
    zero = 0;
    sched_yield();
  }
}

void spinUnlock(std::atomic<int32_t>& l) { l.store(0); }

}  // namespace

base::Error FDOperator::Control(PollEvent event) {
  // fetch_add returns the count before: the first detach gets 0 + 1 and goes on, the second 1 + 1
  // and ends here without an error.
  if (event == PollDetach && detached.fetch_add(1) + 1 > 1) return nullptr;
  return poll->Control(this, event);
}

void FDOperator::Free() { poll->Free(this); }

void FDOperator::inuse() {
  for (;;) {
    int32_t s = 0;
    // A failed exchange puts the state it found into s: 1 counts as done, 2 means a dispatch to
    // wait for.
    if (state.compare_exchange_strong(s, 1) || s == 1) return;
    sched_yield();
  }
}

void FDOperator::unused() {
  for (;;) {
    int32_t s = 1;
    if (state.compare_exchange_strong(s, 0) || s == 0) return;
    sched_yield();
  }
}

bool FDOperator::do_() {
  int32_t s = 1;
  return state.compare_exchange_strong(s, 2);
}

// Ends a dispatch: the release orders the dispatch's work before the next holder's.
void FDOperator::done() { state.store(1, std::memory_order_release); }

void FDOperator::waitDispatch() const {
  while (state.load() == 2) sched_yield();
}

void FDOperator::reset() {
  FD = 0;
  OnRead = nullptr;
  OnWrite = nullptr;
  OnHup = nullptr;
  Inputs = nullptr;
  InputAck = nullptr;
  Outputs = nullptr;
  OutputAck = nullptr;
  OnResume = nullptr;
  OnReadEnd = nullptr;
  poll = nullptr;
  missed.store(0);
  loopHeld.store(false);
  ownerReads.store(false);
  detached.store(0);
}

operatorCache::operatorCache() {
  cache_.reserve(1024);
  freelist_.reserve(1024);
}

operatorCache::~operatorCache() {
  for (FDOperator* op : cache_) delete op;
}

FDOperator* operatorCache::alloc() {
  spinLock(locked_);
  if (first_ == nullptr) {
    constexpr int kBatch = 39;
    for (int i = 0; i < kBatch; ++i) {
      auto* op = new FDOperator();
      op->index = static_cast<int32_t>(cache_.size());
      cache_.push_back(op);
      op->next = first_;
      first_ = op;
    }
  }
  FDOperator* op = first_;
  first_ = op->next;
  op->next = nullptr;
  spinUnlock(locked_);
  return op;
}

void operatorCache::freeable(FDOperator* op) {
  // Comes before reset, since it waits for a running dispatch, whose callbacks reset would clear.
  op->unused();
  op->reset();
  spinLock(freelocked_);
  freelist_.push_back(op->index);
  spinUnlock(freelocked_);
}

void operatorCache::free() {
  spinLock(freelocked_);
  if (!freelist_.empty()) {
    // Taken inside freelocked_; code that needs both locks must keep this order, or two threads
    // could deadlock.
    spinLock(locked_);
    for (int32_t idx : freelist_) {
      FDOperator* op = cache_[idx];
      op->next = first_;
      first_ = op;
    }
    freelist_.clear();
    spinUnlock(locked_);
  }
  spinUnlock(freelocked_);
}

size_t operatorCache::size() {
  spinLock(locked_);
  size_t n = cache_.size();
  spinUnlock(locked_);
  return n;
}

}  // namespace ioloom
