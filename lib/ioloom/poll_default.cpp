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
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"
#include "lib/utils/util/gopool/gopool.h"

namespace ioloom {

namespace {

constexpr uint32_t kReadFlags = EPOLLIN | EPOLLRDHUP | EPOLLERR;
constexpr uint32_t kWriteFlags = kEPOLLET | EPOLLOUT | EPOLLRDHUP | EPOLLERR;
constexpr uint32_t kRWFlags = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLERR;
constexpr uint32_t kHupFlags = EPOLLHUP | EPOLLRDHUP;

// Buffered readers (Inputs) are read until a short read, so they are edge-triggered and the
// kernel does not re-queue them after every batch; OnRead callbacks stay level-triggered.
uint32_t readFlags(const FDOperator* op) { return op->Inputs ? (kReadFlags | kEPOLLET) : kReadFlags; }

// The dispatch right of an operator for one event. A reader on another thread holds it for a
// moment while it shrinks its emptied buffer (connection::Release); an edge-triggered event
// skipped then would never come again, so the poller waits those few instructions out. A free
// operator (closed and detached) has nothing to dispatch.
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

void defaultPoll::reset(int size, int caps) {
  size_.store(size);
  caps_ = caps;
  events_.assign(static_cast<size_t>(size), epoll_event{});
  barrier_ = barrier(caps);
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

base::Error defaultPoll::Wait() {
  reset(128, barriercap);
  int msec = -1;
  int n = 0;
  for (;;) {
    int size = size_.load();
    if (n == size && size < kMaxEventSlots) reset(size * 2, barriercap);
    base::Error err;
    // With deferred work waiting, the poller only looks for events that came meanwhile.
    n = EpollWait(fd_.load(), events_, deferred_.empty() ? msec : 0, &err);
    if (n < 0 && ErrnoOf(err) != EINTR) return err;
    if (n <= 0) {
      if (runDeferred()) continue;
      msec = -1;
      sched_yield();
      continue;
    }
    msec = 0;
    if (handler(n)) return nullptr;
    (void)runDeferred();
    opcache_.free();
  }
}

bool defaultPoll::runDeferred() {
  if (deferred_.empty()) return false;
  // Work deferred while this runs waits for the next round.
  running_.swap(deferred_);
  for (auto& f : running_) f();
  running_.clear();
  return true;
}

void defaultPoll::appendHup(FDOperator* op) {
  hups_.push_back(op->OnHup);
  if (base::Error err = op->Control(PollDetach)) {
    logger().Warnf("IOLOOM: poller detach operator failed: %v", err);
  }
  op->done();
}

bool defaultPoll::handler(int n) {
  for (int i = 0; i < n; ++i) {
    auto* op = static_cast<FDOperator*>(events_[i].data.ptr);
    if (op == nullptr || !takeDispatch(op)) continue;
    if (op == &wop_) {
      uint64_t v = 0;
      ssize_t r = ::read(wop_.FD, &v, sizeof v);
      trigger_.store(0);
      if (r == sizeof v && (v & 0xFF) != 0) {
        closeFds();
        op->done();
        return true;
      }
      op->done();
      continue;
    }
    uint32_t evt = events_[i].events;
    barrier& br = barrier_;
    int totalRead = 0;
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
            hup = true;
            break;
          }
          if (r.n <= 0 || static_cast<size_t>(r.n) < booked || op->detached.load() != 0) break;
        }
        if (hup) {
          appendHup(op);
          continue;
        }
      } else {
        logger().Errorf("IOLOOM: operator has critical problem! event=%d operator=%v", evt,
                        static_cast<const void*>(op));
      }
    }
    if ((evt & kHupFlags) != 0) {
      if ((evt & EPOLLIN) != 0 && op->Inputs) {
        IoCount r = readall(op, br);
        if (r.err && !base::Is(r.err, ErrEOF())) {
          logger().Warnf("IOLOOM: readall(fd=%d)=%d before close: %s", op->FD, r.n,
                         r.err.Message());
        }
        totalRead += r.n;
      }
      // An edge-triggered reader hears of the hang-up only once: the data just read is handed
      // on first (the hang-up callbacks run after the batch), then the hang-up.
      if (totalRead == 0 || op->Inputs) {
        appendHup(op);
        continue;
      }
    }
    if ((evt & EPOLLERR) != 0) {
      msghdr msg{};
      if (::recvmsg(op->FD, &msg, MSG_ERRQUEUE) < 0 && errno == EAGAIN) {
        op->done();
      } else {
        appendHup(op);
      }
      continue;
    }
    if ((evt & EPOLLOUT) != 0) {
      if (op->OnWrite) {
        (void)op->OnWrite(*this);
        op->done();
      } else if (op->Outputs) {
        int cnt = op->Outputs(br.out);
        if (cnt == 0) {
          op->done();
        } else {
          IoCount r = iosend(op->FD, std::span<std::string_view>(br.out.data(), cnt), br.ivs);
          (void)op->OutputAck(r.n);
          if (r.err) {
            appendHup(op);
          } else {
            op->done();
          }
        }
      } else {
        logger().Errorf("IOLOOM: operator has critical problem! event=%d operator=%v", evt,
                        static_cast<const void*>(op));
        op->done();
      }
      continue;
    }
    op->done();
  }
  if (!hups_.empty()) {
    auto hups = std::make_shared<std::vector<std::function<base::Error(Poll&)>>>();
    hups->swap(hups_);
    utils::util::gopool::CtxGo(base::Background(), [this, hups] {
      for (auto& fn : *hups) {
        if (fn) (void)fn(*this);
      }
    });
  }
  return false;
}

}  // namespace ioloom
