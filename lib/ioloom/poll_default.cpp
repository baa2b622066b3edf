#include "lib/ioloom/poll_default.h"

#include <emmintrin.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"
#include "lib/utils/util/gopool/gopool.h"

namespace ioloom {

namespace {

constexpr uint32_t kReadFlags = EPOLLIN | EPOLLRDHUP | EPOLLERR;
constexpr uint32_t kWriteFlags = kEPOLLET | EPOLLOUT | EPOLLRDHUP | EPOLLERR;
constexpr uint32_t kRWFlags = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLERR;
constexpr uint32_t kHupFlags = EPOLLHUP | EPOLLRDHUP;
// The events an owner that reads for itself serves (see FDOperator::ownerReads).
constexpr uint32_t kOwnerEvents = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;

// Buffered readers (Inputs) are read until a short read, so they are edge-triggered and the
// kernel does not re-queue them after every batch; OnRead callbacks stay level-triggered.
uint32_t readFlags(const FDOperator* op) { return op->Inputs ? (kReadFlags | kEPOLLET) : kReadFlags; }

// The dispatch right of an operator for one event, for the wake-up operator and its short
// holds; see acquire for connections.
bool takeDispatch(FDOperator* op) {
  for (int spins = 0;; ++spins) {
    if (op->do_()) return true;
    if (op->isUnused()) return false;
    if (spins < 64) {
      _mm_pause();
    } else {
      sched_yield();  // the holder was descheduled
    }
  }
}

// A deferred turn of a connection, served as an event under the dispatch right (no epoll event
// has this bit).
constexpr uint32_t kResumeEvent = 1u << 27;

std::atomic<int64_t>& inlineBudgetNs() {
  static std::atomic<int64_t> ns{std::chrono::nanoseconds(kInlineBudget).count()};
  return ns;
}

// Looks of the watchdog that find the poller waiting for events before it sleeps until the
// next dispatch.
constexpr int kIdleLooks = 100;

// Each thread's buffers for its dispatches: a thread that lost the poller's role while in a
// handler finishes its dispatch with its own, beside the role's new holder.
struct loopScratch {
  barrier br{barriercap};
  std::vector<std::function<base::Error(Poll&)>> hups;
};
loopScratch& scratch() {
  thread_local loopScratch s;
  return s;
}

// The poller and term this thread serves the role for (checked under the poller's lock).
thread_local defaultPoll* tlPoll = nullptr;
thread_local uint64_t tlTerm = 0;
// Events of the batch still to be dispatched after the one this thread dispatches now.
thread_local int tlBatchLeft = 0;
// Calls of HandBatchOn in the current batch, while other events of it waited.
thread_local int tlBatchLongRuns = 0;

// The role's holder starts a batch (or leaves the role): no handler of it ran long yet.
void resetBatchHandOn() {
  detail::tlBatchHandsOn = false;
  tlBatchLongRuns = 0;
}

}  // namespace

namespace detail {
constinit thread_local bool tlBatchHandsOn = false;
}  // namespace detail

namespace {

// Gives up the dispatch right taken by acquire.
void release(FDOperator* op) {
  op->loopHeld.store(false);
  op->done();
}

// The dispatch right of a connection's operator for the events *evt (more may be added: those
// other threads left for it). A reader's short hold is waited out: the poller waits those few
// instructions (an edge-triggered event skipped then would never come again). A hold by another
// poller thread (one that lost the role in a long handler) is not: the events are left in
// missed for it, and false returned unless it let go meanwhile.
bool acquire(FDOperator* op, uint32_t* evt) {
  for (int spins = 0;; ++spins) {
    if (op->do_()) {
      op->loopHeld.store(true);
      if (op->missed.load(std::memory_order_relaxed) != 0) *evt |= op->missed.exchange(0);
      return true;
    }
    if (op->isUnused()) return false;
    if (op->loopHeld.load()) {
      op->missed.fetch_or(*evt);
      if (!op->do_()) return false;  // its holder serves them once done
      op->loopHeld.store(true);
      *evt = op->missed.exchange(0);
      return true;
    }
    if (spins < 64) {
      _mm_pause();
    } else {
      sched_yield();  // the holder was descheduled
    }
  }
}

// After release: takes the right again when events were left for op meanwhile (returned, 0:
// none, or another thread took it).
uint32_t reclaim(FDOperator* op) {
  // Pairs with acquire: either this load sees the events left, or their sender sees the right
  // free and takes it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (op->missed.load() == 0 || !op->do_()) return 0;
  op->loopHeld.store(true);
  uint32_t evt = op->missed.exchange(0);
  if (evt != 0) return evt;
  release(op);
  return reclaim(op);  // left again in the moment it was held
}

// Whether err, which a read of op returned, is the end of the peer's input that op's owner
// answers before it closes (it is told so now).
bool keptAtReadEnd(FDOperator* op, const base::Error& err) {
  return base::Is(err, ErrEOF()) && op->OnReadEnd();
}

// Pollers are kept for the life of the process: operators and batches hold raw pointers.
std::vector<std::shared_ptr<Poll>>& everyPoller() {
  static auto* v = new std::vector<std::shared_ptr<Poll>>();
  return *v;
}
std::mutex& everyPollerMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

// Reads what is left on a hung-up descriptor into the owner's buffers.
IoCount readall(FDOperator* op, barrier& br) {
  int total = 0;
  int idle = 0;
  for (;;) {
    int cnt = op->Inputs(br.in);
    if (cnt == 0) return {total, nullptr};
    std::span<std::span<char>> bs(br.in.data(), static_cast<size_t>(cnt));
    for (;;) {
      IoCount r = ioread(op->FD, bs, br.ivs);
      if (r.n == 0 && r.err == nullptr) {
        // Interrupted or nothing yet: the booking stays; try the same buffers again (bounded,
        // since a hung-up descriptor ends in EOF or an error).
        (void)op->InputAck(0);
        if (++idle > 16) return {total, nullptr};
        cnt = op->Inputs(br.in);
        if (cnt == 0) return {total, nullptr};
        bs = std::span<std::span<char>>(br.in.data(), static_cast<size_t>(cnt));
        continue;
      }
      (void)op->InputAck(r.n);
      if (r.err) return {total, r.err};
      total += r.n;
      break;
    }
  }
}

}  // namespace

base::Result<std::shared_ptr<Poll>> openPoll() {
  auto p = defaultPoll::open();
  if (!p.ok()) return p.err();
  std::shared_ptr<Poll> poll = *p;
  std::lock_guard<std::mutex> lock(everyPollerMu());
  everyPoller().push_back(poll);
  return poll;
}

base::Result<std::shared_ptr<defaultPoll>> defaultPoll::open() {
  std::shared_ptr<defaultPoll> p(new defaultPoll());
  base::Error err;
  int epfd = EpollCreate(&err);
  if (epfd < 0) return err;
  int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) {
    int e = errno;
    ::close(epfd);
    return ErrnoError(e);
  }
  p->fd_.store(epfd);
  p->wop_.FD = efd;
  p->wop_.poll = p.get();
  if (base::Error cerr = p->Control(&p->wop_, PollReadable)) {
    ::close(efd);
    ::close(epfd);
    p->fd_.store(-1);
    p->wop_.FD = -1;
    return cerr;
  }
  return p;
}

defaultPoll::~defaultPoll() = default;

void SetInlineBudget(std::chrono::nanoseconds budget) {
  inlineBudgetNs().store(budget.count() > 0 ? budget.count() : 0);
}

std::chrono::nanoseconds InlineBudget() { return std::chrono::nanoseconds(inlineBudgetNs().load()); }

void defaultPoll::reset(int size) {
  size_.store(size);
  events_.assign(static_cast<size_t>(size), epoll_event{});
}

FDOperator* defaultPoll::Alloc() {
  FDOperator* op = opcache_.alloc();
  op->poll = this;
  return op;
}

void defaultPoll::Free(FDOperator* op) { opcache_.freeable(op); }

base::Error defaultPoll::Control(FDOperator* op, PollEvent event) {
  users_.fetch_add(1);
  struct Leave {
    std::atomic<int>& u;
    ~Leave() { u.fetch_sub(1); }
  } leave{users_};
  if (closed_.load()) return ErrnoError(EBADF);
  epoll_event evt{};
  evt.data.ptr = op;
  int op_code = 0;
  switch (event) {
    case PollReadable:
      op->inuse();
      op_code = EPOLL_CTL_ADD;
      evt.events = readFlags(op);
      break;
    case PollWritable:
      op->inuse();
      op_code = EPOLL_CTL_ADD;
      evt.events = kWriteFlags;
      break;
    case PollDetach:
      op_code = EPOLL_CTL_DEL;
      evt.events = kRWFlags;
      break;
    case PollR2RW:
      op_code = EPOLL_CTL_MOD;
      evt.events = kRWFlags | (readFlags(op) & kEPOLLET);
      break;
    case PollRW2R:
      op_code = EPOLL_CTL_MOD;
      evt.events = readFlags(op);
      break;
    default:
      break;
  }
  return EpollCtl(fd_.load(), op_code, op->FD, &evt);
}

base::Error defaultPoll::Close() {
  uint64_t one = 1;  // byte 0 set: the poller ends
  if (::write(wop_.FD, &one, sizeof one) != sizeof one) return ErrnoError(errno);
  return nullptr;
}

base::Error defaultPoll::Trigger() {
  if (trigger_.fetch_add(1) + 1 > 1) return nullptr;
  uint64_t wake = uint64_t{1} << 56;  // byte 0 stays 0: only a wake-up
  if (::write(wop_.FD, &wake, sizeof wake) != sizeof wake) return ErrnoError(errno);
  return nullptr;
}

void defaultPoll::closeFds() {
  closed_.store(true);
  while (users_.load() != 0) sched_yield();
  ::close(wop_.FD);
  ::close(fd_.load());
}

void defaultPoll::Defer(std::function<void()> f) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    deferred_.push_back(std::move(f));
    // From a thread that lost the role meanwhile: the holder may be waiting for events.
    wake = tlPoll != this || tlTerm != term_;
  }
  if (wake) (void)Trigger();
}

base::Error defaultPoll::Wait() {
  reset(128);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!watching_ && InlineBudget().count() > 0) {
      ++helpers_;
      if (base::Error err = base::Go(
              [this] {
                watch();
                leave();
              },
              {.name = "ioloom-watch"})) {
        --helpers_;
        logger().Warnf("IOLOOM: no watchdog, handlers keep the poller: %v", err);
      } else {
        watching_ = true;
      }
    }
  }
  uint64_t term = 0;
  base::Error err;
  while (standBy(&term, true)) {
    if (lead(term, &err)) break;
  }
  // The poller may be destroyed once this returns: its other threads have left it first.
  std::unique_lock<std::mutex> lock(mu_);
  doneCv_.wait(lock, [this] { return helpers_ == 0; });
  return err != nullptr ? err : endErr_;
}

void defaultPoll::leave() {
  std::lock_guard<std::mutex> lock(mu_);
  --helpers_;
  doneCv_.notify_all();
}

void defaultPoll::follow() {
  uint64_t term = 0;
  base::Error err;
  while (standBy(&term, false)) {
    if (lead(term, &err)) break;
  }
  if (err) {
    std::lock_guard<std::mutex> lock(mu_);
    endErr_ = err;
  }
  leave();
}

bool defaultPoll::standBy(uint64_t* term, bool own) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (ended_) return false;
    if (!claimed_) {
      claimed_ = true;
      *term = term_;
      return true;
    }
    if (!own && standbys_ > 0) return false;
    ++standbys_;
    standbyCv_.wait(lock);
    --standbys_;
  }
}

void defaultPoll::endRole() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  standbyCv_.notify_all();
  watchCv_.notify_all();
}

void HandBatchOn() {
  // Decided by the work waiting: with no other event left in the batch, the handler kept no
  // one waiting, and what comes next arrives with the next batch. A single long run may be
  // the system setting this thread aside in a fast handler (on a busy host it does so every
  // few milliseconds), and sending a whole batch of fast requests to tasks for it costs each
  // of them a thread hand-off; handlers that do run long run long again.
  if (tlPoll != nullptr && tlBatchLeft > 0 && ++tlBatchLongRuns >= 2) detail::tlBatchHandsOn = true;
}

void BeforeBlocking() {
  if (tlPoll != nullptr) tlPoll->passRole();
}

void defaultPoll::passRole() {
  std::lock_guard<std::mutex> lock(mu_);
  if (tlTerm == term_ && claimed_ && inUnit_) handOffLocked();
}

void defaultPoll::handOffLocked() {
  ++term_;
  claimed_ = false;
  inUnit_ = false;
  handOffs_.fetch_add(1);
  if (standbys_ > 0) {
    standbyCv_.notify_one();
    return;
  }
  // No thread stands by: a new one takes the role. Should it fail to start, the thread in the
  // handler takes the role back once it returned.
  ++helpers_;
  if (base::Error err = base::Go([this] { follow(); }, {.name = "ioloom-poll"})) {
    --helpers_;
    logger().Warnf("IOLOOM: no thread to take the poller over: %v", err);
  }
}

void defaultPoll::watch() {
  const auto budget = InlineBudget();
  std::unique_lock<std::mutex> lock(mu_);
  bool looked = false;
  uint64_t seen = 0;
  int idle = 0;
  while (!ended_) {
    watchCv_.wait_for(lock, budget);
    if (ended_) return;
    if (!inUnit_ || !claimed_) {
      looked = false;
      if (!inUnit_ && ++idle >= kIdleLooks) {
        // Waiting for events: the next unit wakes the watchdog again.
        watchAsleep_ = true;
        watchCv_.wait(lock, [this] { return !watchAsleep_ || ended_; });
        idle = 0;
      }
      continue;
    }
    idle = 0;
    if (!looked || units_ != seen) {
      looked = true;
      seen = units_;
      continue;
    }
    // The same unit at two looks a budget apart: its handler keeps the role too long.
    handOffLocked();
    looked = false;
  }
}

defaultPoll::unit defaultPoll::nextUnit(uint64_t term, epoll_event* ev,
                                        std::function<void()>* work, int* timeout) {
  if (term_ != term) return unit::demoted;
  inUnit_ = false;
  auto start = [this] {
    inUnit_ = true;
    ++units_;
    if (watchAsleep_) {
      watchAsleep_ = false;
      watchCv_.notify_one();
    }
  };
  if (batchNext_ < batchLen_) {
    *ev = events_[static_cast<size_t>(batchNext_++)];
    tlBatchLeft = batchLen_ - batchNext_;
    start();
    return unit::event;
  }
  if (batchLen_ > 0) {
    batchLen_ = batchNext_ = 0;
    roundDue_ = true;
    return unit::batchEnd;
  }
  if (runningNext_ < running_.size()) {
    *work = std::move(running_[runningNext_++]);
    start();
    return unit::deferred;
  }
  if (!running_.empty()) {
    running_.clear();
    runningNext_ = 0;
  }
  // One round of deferred work after each batch: work deferred while it runs waits for the
  // next.
  if (std::exchange(roundDue_, false) && !deferred_.empty()) {
    running_.swap(deferred_);
    *work = std::move(running_[runningNext_++]);
    start();
    return unit::deferred;
  }
  // With deferred work waiting, the poller only looks for events that came meanwhile.
  *timeout = deferred_.empty() ? waitMsec_ : 0;
  return unit::wait;
}

void defaultPoll::flushHups() {
  auto& mine = scratch().hups;
  if (mine.empty()) return;
  auto hups = std::make_shared<std::vector<std::function<base::Error(Poll&)>>>();
  hups->swap(mine);
  utils::util::gopool::CtxGo(base::Background(), [this, hups] {
    for (auto& fn : *hups) {
      if (fn) (void)fn(*this);
    }
  });
}

bool defaultPoll::lead(uint64_t term, base::Error* err) {
  tlPoll = this;
  tlTerm = term;
  resetBatchHandOn();
  std::function<void()> work;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    epoll_event ev{};
    int timeout = -1;
    switch (nextUnit(term, &ev, &work, &timeout)) {
      case unit::event:
        lock.unlock();
        if (dispatchEvent(ev)) {
          endRole();
          return true;
        }
        lock.lock();
        break;
      case unit::deferred:
        lock.unlock();
        work();
        work = nullptr;
        flushHups();
        lock.lock();
        break;
      case unit::batchEnd:
        if (!scratch().hups.empty()) {
          lock.unlock();
          flushHups();
          lock.lock();
        }
        break;
      case unit::demoted:
        lock.unlock();
        flushHups();
        tlPoll = nullptr;
        resetBatchHandOn();
        return false;
      case unit::wait: {
        lock.unlock();
        // What comes with the next batch is served here again until a handler of it runs long.
        resetBatchHandOn();
        opcache_.free();
        int size = size_.load();
        if (waitLen_ == size && size < kMaxEventSlots) reset(size * 2);
        base::Error werr;
        int n = EpollWait(fd_.load(), events_, timeout, &werr);
        if (n < 0 && ErrnoOf(werr) != EINTR) {
          *err = werr;
          endRole();
          return true;
        }
        waitLen_ = n;
        lock.lock();
        if (n <= 0) {
          roundDue_ = true;
          // Nothing came: the next wait blocks. No yield before it: among busy threads a
          // yield puts the poller behind every one of them (tens of milliseconds for a
          // hundred busy handlers), and every connection waits as long.
          if (deferred_.empty()) waitMsec_ = -1;
        } else {
          waitMsec_ = 0;
          batchLen_ = n;
          batchNext_ = 0;
        }
        break;
      }
    }
  }
}

void defaultPoll::Resume(FDOperator* op) {
  uint32_t evt = kResumeEvent;
  if (acquire(op, &evt)) serveDispatch(op, evt);
}

void defaultPoll::ReadFor(FDOperator* op) {
  // Only the poller's own reads hold the right here (the owner serves the connection on this
  // thread), and briefly: they are waited out. The right is held as a poller thread holds it,
  // so that the poller leaves events to this thread instead of waiting for one the system
  // may have set aside.
  for (int spins = 0;; ++spins) {
    if (op->do_()) break;
    if (op->isUnused()) return;
    if (spins < 64) {
      _mm_pause();
    } else {
      sched_yield();  // the holder was descheduled
    }
  }
  op->loopHeld.store(true);
  if (op->detached.load() != 0) {
    release(op);
    return;
  }
  serveDispatch(op, EPOLLIN | op->missed.exchange(0));
  flushHups();
}

void defaultPoll::appendHup(FDOperator* op) {
  scratch().hups.push_back(op->OnHup);
  if (base::Error err = op->Control(PollDetach)) {
    logger().Warnf("IOLOOM: poller detach operator failed: %v", err);
  }
  release(op);
}

bool defaultPoll::dispatchEvent(const epoll_event& ev) {
  auto* op = static_cast<FDOperator*>(ev.data.ptr);
  if (op == nullptr) return false;
  if (op == &wop_) {
    if (!takeDispatch(op)) return false;
    uint64_t v = 0;
    ssize_t r = ::read(wop_.FD, &v, sizeof v);
    trigger_.store(0);
    if (r == sizeof v && (v & 0xFF) != 0) {
      closeFds();
      op->done();
      return true;
    }
    op->done();
    return false;
  }
  uint32_t evt = ev.events;
  if (acquire(op, &evt)) serveDispatch(op, evt);
  return false;
}

void defaultPoll::serveDispatch(FDOperator* op, uint32_t evt) {
  for (;;) {
    // The owner waits on the descriptor itself: the input side of the events is its own to
    // serve, whole (a read here and an end or hang-up served without it would lose input, or
    // its end, which an edge-triggered reader hears of only once). It takes them under the
    // right in ReadFor, after this thread let go.
    bool left = false;
    if ((evt & kOwnerEvents) != 0 && op->ownerReads.load()) {
      op->missed.fetch_or(evt & kOwnerEvents);
      evt &= ~kOwnerEvents;
      left = true;
    }
    if (evt == 0) {
      release(op);
    } else if (serveEvents(op, evt)) {
      return;  // hung up: what was left for it no longer matters
    }
    if (left) return;  // what others leave meanwhile waits in missed for the owner as well
    evt = reclaim(op);
    if (evt == 0) return;
  }
}

// Serves evt under op's dispatch right and gives the right up; true when op hung up.
bool defaultPoll::serveEvents(FDOperator* op, uint32_t evt) {
  barrier& br = scratch().br;
  if ((evt & kResumeEvent) != 0 && op->OnResume) op->OnResume();
  int totalRead = 0;
  // Only the peer's sending side may be shut (no hang-up, no error): the end of its input is
  // left to an owner that answers first (see keptAtReadEnd).
  const bool halfClosed = (evt & (EPOLLHUP | EPOLLERR)) == 0 && op->OnReadEnd && op->Inputs;
  bool ended = false;
  if ((evt & EPOLLIN) != 0) {
    if (op->OnRead) {
      (void)op->OnRead(*this);
    } else if (op->Inputs) {
      // Reads are edge-triggered: the descriptor is read until a read comes back short.
      bool hup = false;
      for (;;) {
        int cnt = op->Inputs(br.in);
        if (cnt <= 0) break;
        std::span<std::span<char>> bs(br.in.data(), static_cast<size_t>(cnt));
        size_t booked = 0;
        for (const auto& b : bs) booked += b.size();
        IoCount r = ioread(op->FD, bs, br.ivs);
        (void)op->InputAck(r.n);
        if (r.n > 0) totalRead += r.n;
        if (r.err) {
          ended = halfClosed && keptAtReadEnd(op, r.err);
          hup = !ended;
          break;
        }
        if (r.n <= 0 || static_cast<size_t>(r.n) < booked || op->detached.load() != 0) break;
      }
      if (hup) {
        appendHup(op);
        return true;
      }
    } else {
      logger().Errorf("IOLOOM: operator has critical problem! event=%d operator=%v", evt,
                      static_cast<const void*>(op));
    }
  }
  if ((evt & kHupFlags) != 0 && !ended) {
    IoCount r{};
    if (((evt & EPOLLIN) != 0 || halfClosed) && op->Inputs) {
      r = readall(op, br);
      if (r.err && !base::Is(r.err, ErrEOF())) {
        logger().Warnf("IOLOOM: readall(fd=%d)=%d before close: %s", op->FD, r.n,
                       r.err.Message());
      }
      totalRead += r.n;
    }
    // A half-closed peer's end not read yet (its owner paused reading, or took the end
    // before) comes with a later read; an end its owner answers keeps the descriptor.
    const bool kept = halfClosed && (r.err == nullptr || keptAtReadEnd(op, r.err));
    // An edge-triggered reader hears of the hang-up only once: the data just read is handed
    // on first (the hang-up callbacks run after the batch), then the hang-up.
    if (!kept && (totalRead == 0 || op->Inputs)) {
      appendHup(op);
      return true;
    }
  }
  if ((evt & EPOLLERR) != 0) {
    msghdr msg{};
    if (::recvmsg(op->FD, &msg, MSG_ERRQUEUE) < 0 && errno == EAGAIN) {
      release(op);
      return false;
    }
    appendHup(op);
    return true;
  }
  if ((evt & EPOLLOUT) != 0) {
    if (op->OnWrite) {
      (void)op->OnWrite(*this);
    } else if (op->Outputs) {
      int cnt = op->Outputs(br.out);
      if (cnt != 0) {
        IoCount r = iosend(op->FD, std::span<std::string_view>(br.out.data(), cnt), br.ivs);
        (void)op->OutputAck(r.n);
        if (r.err) {
          appendHup(op);
          return true;
        }
      }
    } else {
      logger().Errorf("IOLOOM: operator has critical problem! event=%d operator=%v", evt,
                      static_cast<const void*>(op));
    }
  }
  release(op);
  return false;
}

}  // namespace ioloom
