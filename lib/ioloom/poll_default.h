// defaultPoll: the epoll poller. The thread that holds its role waits for events in batches (the
// buffer grows from 128 slots to at most 131072), dispatches each operator under its dispatch
// right, reads and sends for connections, and hands the hang-ups of a batch to one pooled task
// afterwards. A watchdog thread passes the role to a standby thread when one dispatch (a handler
// run inline) has kept it past the inline budget; the thread in the handler then stands by.
// Within a batch, an owner may have the rest of it served off the thread (HandBatchOn).
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/ioloom/fd_operator.h"
#include "lib/ioloom/poll.h"
#include "lib/ioloom/sys_epoll.h"

namespace ioloom {

class defaultPoll : public Poll {
 public:
  static base::Result<std::shared_ptr<defaultPoll>> open();
  ~defaultPoll() override;

  FDOperator* Alloc() override;
  base::Error Close() override;
  base::Error Control(FDOperator* op, PollEvent event) override;
  void Free(FDOperator* op) override;
  base::Error Trigger() override;
  // Serves the poller's role until the poller is closed, standing by while another thread
  // holds it.
  base::Error Wait() override;
  void Defer(std::function<void()> f) override;
  void Resume(FDOperator* op) override;
  void ReadFor(FDOperator* op) override;

  // Inspection for tests.
  int eventSlots() const { return size_.load(); }
  int epollFd() const { return fd_.load(); }
  int eventFd() const { return wop_.FD; }
  // Times the role passed from a thread kept in a dispatch to another.
  int handOffs() const { return handOffs_.load(); }
  // Only on a thread that served the role: passes it on now if it still holds it in a unit.
  void passRole();

 private:
  // What the next step of the role's holder is (see nextUnit).
  enum class unit { event, deferred, batchEnd, wait, demoted };

  defaultPoll() = default;
  void reset(int size);
  // Serves the role for term until the poller closes (true, err set on an epoll failure) or
  // the role passed to another thread (false).
  bool lead(uint64_t term, base::Error* err);
  // The holder's next step (mu_ held): an event of the batch, deferred work, the batch's end,
  // a wait for events (within *timeout ms) or, once the role passed on, none.
  unit nextUnit(uint64_t term, epoll_event* ev, std::function<void()>* work, int* timeout);
  // One event of a batch; true when it closed the poller.
  bool dispatchEvent(const epoll_event& ev);
  // Serves evt under op's dispatch right, then what other threads left for it meanwhile.
  void serveDispatch(FDOperator* op, uint32_t evt);
  bool serveEvents(FDOperator* op, uint32_t evt);
  // Hands this thread's hang-ups to one pooled task.
  void flushHups();
  // Waits for the role (true) or the poller's end (false). A thread that is not the poller's
  // own leaves instead when another stands by already.
  bool standBy(uint64_t* term, bool own);
  // Takes a role passed on and serves it; the thread's body for a hand-off with no standby.
  void follow();
  // The watchdog's loop: passes the role on when one unit keeps it past the budget.
  void watch();
  void handOffLocked();
  void appendHup(FDOperator* op);
  void closeFds();
  void endRole();
  // The end of a thread the poller started (the watchdog, a follower).
  void leave();

  std::atomic<int> fd_{-1};
  FDOperator wop_;
  std::atomic<uint32_t> trigger_{0};
  operatorCache opcache_;
  std::atomic<int> size_{0};
  // The batch, touched only by the role's holder (in turn, under mu_ for its cursor).
  std::vector<epoll_event> events_;
  int batchLen_ = 0;
  int batchNext_ = 0;
  int waitLen_ = 0;  // events the last wait returned
  int waitMsec_ = -1;
  bool roundDue_ = false;  // a round of deferred work runs before the next wait
  // Callers inside Control: the descriptors are closed only when none is left.
  std::atomic<int> users_{0};
  std::atomic<bool> closed_{false};

  // The role, its hand-off and the work deferred to the end of a batch, under mu_.
  std::mutex mu_;
  std::condition_variable standbyCv_;
  std::condition_variable watchCv_;
  std::condition_variable doneCv_;
  int helpers_ = 0;       // threads the poller started that have not left
  base::Error endErr_;    // the epoll failure a follower ended on
  uint64_t term_ = 0;      // the role's current term; a hand-off starts the next
  bool claimed_ = false;   // a thread serves term_
  int standbys_ = 0;       // threads waiting in standBy
  bool inUnit_ = false;    // the holder is inside a dispatch or deferred work
  uint64_t units_ = 0;     // units started so far
  bool watchAsleep_ = false;
  bool ended_ = false;
  bool watching_ = false;
  std::vector<std::function<void()>> deferred_;
  std::vector<std::function<void()>> running_;
  size_t runningNext_ = 0;
  std::atomic<int> handOffs_{0};
};

inline constexpr int kMaxEventSlots = 131072;

}  // namespace ioloom
