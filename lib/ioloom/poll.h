// Poll: one poller, an epoll instance served by a thread of its own that reads into and sends
// from the connections' buffers and calls the owners' callbacks. Control, Alloc, Free, Trigger
// and Close may be called from any thread; Wait is the poller thread's loop, Defer its own.
#pragma once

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
  // Only on the poller thread: f runs there after the events at hand, before the poller waits
  // for more (work a connection yields so that the others get their turn first).
  virtual void Defer(std::function<void()> f) = 0;
};

// Opens a poller (epoll and wake-up eventfd, both close-on-exec). Pollers live for the rest of
// the process: operators keep raw pointers to them.
base::Result<std::shared_ptr<Poll>> openPoll();

}  // namespace ioloom
