// FDOperator: what a poller knows about one descriptor (its callbacks and dispatch state), and
// the per-poller cache that hands operators out and recycles them only after the poller's next
// batch, so an event still carrying a freed operator's address never reaches a new owner.
// Operators are never returned to the allocator. State changes are atomic; see fd_operator.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace ioloom {

class Poll;

// Registration events of Poll::Control.
enum PollEvent : int {
  PollReadable = 1,
  PollWritable = 2,
  PollDetach = 3,
  PollR2RW = 5,
  PollRW2R = 6,
};

// Aligned to a cache line, with what the poller touches for every read event first: the
// descriptor, the dispatch state and the read callbacks share two lines.
struct alignas(64) FDOperator {
  int FD = 0;
  // 0 free, 1 in use, 2 being dispatched by the poller thread.
  std::atomic<int32_t> state{0};
  std::atomic<int32_t> detached{0};
  int32_t index = 0;
  // Set while a poller thread holds the dispatch right (not a reader's short hold): an event
  // that finds it taken is then left in missed for the holder, who serves it once done, instead
  // of being waited for (the holder may be running a long handler).
  std::atomic<bool> loopHeld{false};
  std::atomic<uint32_t> missed{0};
  // Set while the owner waits on the descriptor for input itself (Poll::ReadFor ends the
  // wait): the poller leaves the input side of its events (input, its end, a hang-up, an
  // error) in missed for the owner instead of serving them.
  std::atomic<bool> ownerReads{false};
  Poll* poll = nullptr;
  FDOperator* next = nullptr;
  // Fills the first entries of bs with buffers to read into; returns how many.
  std::function<int(std::span<std::span<char>> bs)> Inputs;
  std::function<base::Error(int n)> InputAck;
  std::function<base::Error(Poll&)> OnRead;
  std::function<base::Error(Poll&)> OnWrite;
  std::function<base::Error(Poll&)> OnHup;
  // Fills bs with queued output; returns how many views.
  std::function<int(std::span<std::string_view> bs)> Outputs;
  std::function<base::Error(int n)> OutputAck;
  // Served under the dispatch right by Poll::Resume (a connection's turn that was deferred).
  std::function<void()> OnResume;
  // Under the dispatch right, when a read found the end of the peer's input and the peer is
  // not gone otherwise (it shut only its sending side, as far as the poller can tell): true
  // when the owner still answers and closes the descriptor itself; it then stays registered
  // for the owner's output. Unset or false: the end is a hang-up (OnHup).
  std::function<bool()> OnReadEnd;

  // PollDetach reaches the poller only the first time since the last reset.
  base::Error Control(PollEvent event);
  // Gives the operator back to its poller; once, after it was detached.
  void Free();

  // 0 -> 1; waits while dispatched.
  void inuse();
  // 1 -> 0; waits while dispatched.
  void unused();
  // 1 -> 2: the dispatch right; false when free or held elsewhere.
  bool do_();
  // 2 -> 1.
  void done();
  bool isUnused() const { return state.load() == 0; }
  // Waits until no dispatch of this operator runs.
  void waitDispatch() const;
  // Clears the descriptor, callbacks, poller and detach count.
  void reset();
};

class operatorCache {
 public:
  operatorCache();
  // Frees every operator the cache made; only for a poller whose thread has ended.
  ~operatorCache();
  operatorCache(const operatorCache&) = delete;
  operatorCache& operator=(const operatorCache&) = delete;
  FDOperator* alloc();
  // Marks free and resets; recycled at the next free().
  void freeable(FDOperator* op);
  // Recycles every operator made freeable so far (the poller calls it after each batch).
  void free();
  size_t size();

 private:
  FDOperator* first_ = nullptr;
  std::vector<FDOperator*> cache_;
  std::atomic<int32_t> locked_{0};
  std::atomic<int32_t> freelocked_{0};
  std::vector<int32_t> freelist_;
};

}  // namespace ioloom
