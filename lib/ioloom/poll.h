// Poll: one poller, an epoll instance served by a thread of its own that reads into and sends
// from the connections' buffers and calls the owners' callbacks. Control, Alloc, Free, Trigger,
// ReadFor and Close may be called from any thread; Wait is the poller thread's loop, Defer its
// own.
// The poller thread is a role: when a handler keeps it past the inline budget, another thread
// takes the role over and the one in the handler stands by once it returned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/ioloom/fd_operator.h"

namespace ioloom {

class Poll {
 public:
  virtual ~Poll() = default;
  // An operator bound to this poller.
  virtual FDOperator* Alloc() = 0;
  // Asks the poller thread to end.
  virtual base::Error Close() = 0;
  virtual base::Error Control(FDOperator* op, PollEvent event) = 0;
  // Returns the operator; it is handed out again only after the poller's next batch.
  virtual void Free(FDOperator* op) = 0;
  // Wakes the poller thread.
  virtual base::Error Trigger() = 0;
  // The poller thread's loop; returns when the poller is closed or epoll fails.
  virtual base::Error Wait() = 0;
  // Only on a poller thread (the role's holder, or one that lost the role in a handler): f
  // runs on the holder after the events at hand, before it waits for more (work a connection
  // yields so that the others get their turn first).
  virtual void Defer(std::function<void()> f) = 0;
  // Only on the poller's threads: runs op's OnResume under its dispatch right, at once, or
  // after the thread that holds the right is done with it.
  virtual void Resume(FDOperator* op) = 0;
  // On any thread: reads op's input now, as the poller does for an input event, under op's
  // dispatch right (a read of the poller's in progress is waited out first), and serves the
  // events the poller left to the owner while it read for itself (FDOperator::ownerReads).
  // Nothing once op is detached.
  virtual void ReadFor(FDOperator* op) = 0;
};

// How long a handler may run on the poller thread before the poller's role passes to another
// thread (the one in the handler finishes its request and then stands by); zero: never.
// A watchdog looks once per budget, so the role passes after one to two budgets. Read when a
// poller starts.
inline constexpr std::chrono::milliseconds kInlineBudget{3};
void SetInlineBudget(std::chrono::nanoseconds budget);
std::chrono::nanoseconds InlineBudget();
// Called by a thread about to wait for another: a poller thread in a dispatch (a handler run
// inline that waits on another connection, say) passes the poller's role on first, since
// what it waits for may need the poller; elsewhere it costs a thread-local look.
void BeforeBlocking();

// On the thread that holds a poller's role, within one batch of events: a handler of the batch
// ran long enough that serving the batch's other connections after it on this thread would
// keep them waiting. At the second such call of a batch their whole requests go to tasks
// (BatchHandsOn holds) until the thread waits for events again: one long run alone may be the
// system setting the thread aside in a fast handler. Only while other events of the batch
// wait: with none left it does nothing, as it does elsewhere (a task, a thread that holds no
// role).
void HandBatchOn();
// Whether HandBatchOn handed the rest of this thread's current batch on (a thread-local look).
inline bool BatchHandsOn();

// Opens a poller (epoll and wake-up eventfd, both close-on-exec). Pollers live for the rest of
// the process: operators keep raw pointers to them.
base::Result<std::shared_ptr<Poll>> openPoll();

namespace detail {
// Set by HandBatchOn, cleared by the role's holder before each wait for events.
extern constinit thread_local bool tlBatchHandsOn;
}  // namespace detail

inline bool BatchHandsOn() { return detail::tlBatchHandsOn; }

}  // namespace ioloom
