// Reading, writing and time-outs of the poller connection, and the callbacks through which the
// poller fills the input buffer and drains the output buffer.
#include <emmintrin.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <unistd.h>

#include "lib/ioloom/connection.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"
#include "lib/ioloom/poll.h"

namespace ioloom {

namespace {

using steady = std::chrono::steady_clock;

int64_t unixNanoNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a handler run inline may leave queued for its hand-off; past it the handler waits for
// its peer (see sendInlineBlocking).
constexpr int kInlineBacklogMax = 1 << 20;

int64_t unixNano(base::Time t) {
  if (t.IsZero()) return 0;
  return t.Unix() * 1'000'000'000 + t.Nanosecond();
}

// Views and iovecs of one send: only needed during the call, so one set per thread serves
// every connection (the flushing key keeps a connection's sends apart).
barrier& sendScratch() {
  thread_local barrier b;
  return b;
}

// The serve loop sets its time-outs for every request; a store that changes nothing is skipped
// (an atomic store is a full barrier here).
void storeChanged(std::atomic<int64_t>& a, int64_t v) {
  if (a.load(std::memory_order_relaxed) != v) a.store(v);
}

}  // namespace

// ---- triggers ----

void trigger::put(base::Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (has_) return;
  has_ = true;
  val_ = std::move(err);
  cv_.notify_one();
}

bool trigger::take(base::Error* err, steady::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiters_;
  bool got = true;
  if (deadline == steady::time_point{}) {
    cv_.wait(lock, [&] { return has_; });
  } else {
    got = cv_.wait_until(lock, deadline, [&] { return has_; });
  }
  --waiters_;
  if (!got) return false;
  has_ = false;
  *err = std::move(val_);
  val_ = nullptr;
  return true;
}

int trigger::waiters() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_;
}

bool trigger::has() {
  std::lock_guard<std::mutex> lock(mu_);
  return has_;
}

void trigger::drain() {
  std::lock_guard<std::mutex> lock(mu_);
  has_ = false;
  val_ = nullptr;
}

// ---- time-outs ----

base::Error connection::SetReadTimeout(base::Duration d) {
  if (d.Nanoseconds() >= 0) storeChanged(readTimeout_, d.Nanoseconds());
  storeChanged(readDeadline_, 0);
  return nullptr;
}

base::Error connection::SetWriteTimeout(base::Duration d) {
  if (d.Nanoseconds() >= 0) storeChanged(writeTimeout_, d.Nanoseconds());
  storeChanged(writeDeadline_, 0);
  return nullptr;
}

base::Error connection::SetDeadline(base::Time t) {
  readDeadline_.store(unixNano(t));
  writeDeadline_.store(unixNano(t));
  return nullptr;
}

base::Error connection::SetReadDeadline(base::Time t) {
  readDeadline_.store(unixNano(t));
  return nullptr;
}

base::Error connection::SetWriteDeadline(base::Time t) {
  writeDeadline_.store(unixNano(t));
  return nullptr;
}

void connection::WaitForRest(base::Time deadline, RestWake wake) {
  if (!RunningInline()) return;
  restDeadline_.store(unixNano(deadline));
  restWait_ = true;
  restWake_ = wake;
  restSeen_ = input_.Len();
  restRunStart_ = 0;
  if (wake.delim < 0) return;
  const auto delim = static_cast<uint8_t>(wake.delim);
  for (int i = input_.indexByte(delim, 0); i >= 0; i = input_.indexByte(delim, i + 1)) {
    restRunStart_ = i + 1;
  }
}

bool connection::restWakes(int64_t length) {
  const RestWake& w = restWake_;
  if (w.maxLen > 0 && length > w.maxLen) return true;
  if (w.delim < 0) return w.maxLen <= 0;
  const int seen = std::exchange(restSeen_, static_cast<int>(length));
  if (input_.indexByte(static_cast<uint8_t>(w.delim), seen) >= 0) return true;
  return w.maxRun > 0 && length - restRunStart_ > w.maxRun;
}

base::Time connection::TakeRestDeadline() {
  // Most calls find none: a load spares them the exchange.
  if (restDeadline_.load(std::memory_order_relaxed) == 0) return {};
  int64_t ns = restDeadline_.exchange(0);
  if (ns == 0) return {};
  return base::Time::UnixNano(ns);
}

base::Error connection::SetIdleTimeout(base::Duration d) {
  if (d.Nanoseconds() <= 0) return nullptr;
  return netfd_->SetKeepAlive(static_cast<int>(d.Nanoseconds() / 1'000'000'000));
}

std::string connection::remoteText() {
  auto a = netfd_->remoteAddr;
  return a ? a->String() : "";
}

// ---- reading ----

base::Error connection::closedReadError() {
  if (locker_.isCloseBy(user)) return Exception(kErrConnClosed, "wait read");
  if (locker_.isCloseBy(poller) || inputEnded_.load()) return Exception(kErrEOF, "wait read");
  return nullptr;
}

base::Error connection::waitReadMore(int n) {
  if (input_.Len() >= n) return nullptr;
  // Waiting on the poller thread would wait for itself: a handler served inline reads only
  // what its whole request already brought.
  if (RunningInline()) return Exception(kErrInlineNeedsInput, "wait read");
  BeforeBlocking();
  waitReadSize_.store(n);
  resumeInput();
  struct Reset {
    std::atomic<int64_t>& size;
    ~Reset() { size.store(0); }
  } reset{waitReadSize_};
  int64_t deadline = readDeadline_.load();
  if (deadline > 0) {
    int64_t remaining = deadline - unixNanoNow();
    if (remaining <= 0) return Exception(kErrReadTimeout, remoteText());
    return waitReadWithTimeout(n, std::chrono::nanoseconds(remaining), false);
  }
  int64_t timeout = readTimeout_.load();
  if (timeout > 0) return waitReadWithTimeout(n, std::chrono::nanoseconds(timeout), true);
  while (input_.Len() < n) {
    if (base::Error err = closedReadError()) return err;
    base::Error err;
    readTrigger_.take(&err);
    if (err) return err;
  }
  return nullptr;
}

bool connection::AwaitInput(std::chrono::nanoseconds within) {
  if (input_.Len() > 0) return true;
  if (RunningInline()) return false;
  FDOperator* op = nullptr;
  Poll* poll = nullptr;
  {
    std::lock_guard<std::mutex> lock(opMu_);
    op = operator_;
    poll = op != nullptr ? op->poll : nullptr;
  }
  if (poll == nullptr || closedReadError()) return false;
  const auto deadline = steady::now() + within;
  // This thread waits on the socket itself, woken by the kernel as a thread that owns the
  // connection would be: meanwhile the poller leaves the connection's input alone, neither
  // reading for it nor waking it (for a slow handler the poller's read and wake-up of this
  // thread cost about as much as the request, and the poller is the one thread every other
  // connection waits for).
  op->ownerReads.store(true);
  // A dispatch the poller began before it saw the flag ends first, with all it reads (what it
  // left in the socket, the wait below sees); later ones leave the input side to this thread.
  for (int spins = 0; op->state.load() == 2; ++spins) {
    if (spins < 1024) {
      _mm_pause();
    } else {
      sched_yield();
    }
  }
  while (input_.Len() == 0 && closedReadError() == nullptr) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd_, POLLIN | POLLRDHUP, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    break;  // readable (input, its end or a hang-up), the time is up, or the wait failed
  }
  // The poller reads again; what came while it did not (the poller left its events to this
  // thread) is read here, with the end of the input or a hang-up dealt with as the poller would.
  op->ownerReads.store(false);
  poll->ReadFor(op);
  return input_.Len() > 0;
}

base::Error connection::waitReadWithTimeout(int n, std::chrono::nanoseconds timeout,
                                            bool progressMoves) {
  auto deadline = steady::now() + timeout;
  const int64_t before = lastArrival_.load(std::memory_order_relaxed);
  while (input_.Len() < n) {
    if (base::Error err = closedReadError()) return err;
    base::Error err;
    if (readTrigger_.take(&err, deadline)) {
      if (err) return err;
      continue;
    }
    if (input_.Len() >= n) return nullptr;
    // A peer that keeps sending is not silent: the time-out counts from its latest input.
    const int64_t last = lastArrival_.load(std::memory_order_relaxed);
    if (progressMoves && last != before) {
      auto moved = steady::time_point(steady::duration(last)) + timeout;
      if (moved > steady::now()) {
        deadline = moved;
        continue;
      }
    }
    return Exception(kErrReadTimeout, remoteText());
  }
  return nullptr;
}

base::Result<std::string_view> connection::Next(int n) {
  if (base::Error err = waitRead(n)) return err;
  return input_.Next(n);
}

base::Result<std::string_view> connection::Peek(int n) {
  if (base::Error err = waitRead(n)) return err;
  return input_.Peek(n);
}

base::Error connection::Skip(int n) {
  if (base::Error err = waitRead(n)) return err;
  return input_.Skip(n);
}

base::Result<std::string> connection::ReadString(int n) {
  if (base::Error err = waitRead(n)) return err;
  return input_.ReadString(n);
}

base::Result<std::string> connection::ReadBinary(int n) {
  if (base::Error err = waitRead(n)) return err;
  return input_.ReadBinary(n);
}

base::Result<std::unique_ptr<Reader>> connection::Slice(int n) {
  if (base::Error err = waitRead(n)) return err;
  return input_.Slice(n);
}

base::Result<uint8_t> connection::ReadByte() {
  if (base::Error err = waitRead(1)) return err;
  return input_.ReadByte();
}

base::Result<std::string_view> connection::Until(uint8_t delim) {
  int n = 0;
  for (;;) {
    // On an error the partial line is left unconsumed: Next(Len()) still returns it.
    if (base::Error err = waitRead(n + 1)) return err;
    int l = input_.Len();
    int i = input_.indexByte(delim, n);
    if (i < 0) {
      n = l;
      continue;
    }
    return Next(i + 1);
  }
}

base::Error connection::Release() {
  // On the poller thread the poller holds the operator for this very dispatch: the shrink
  // below could not take it, so it is not tried.
  if (input_.Len() == 0 && inlineInDispatch()) {
    // The poller itself fills this buffer, and only after the inline handler returned.
    base::Error err = input_.Release();
    (void)input_.releaseDrained();
    resumeInput();
    return err;
  }
  if (input_.Len() == 0) {
    std::lock_guard<std::mutex> lock(opMu_);
    if (operator_ != nullptr && operator_->do_()) {
      int m = std::min(input_.calcMaxSize(), mallocMax);
      if (m > maxSize_) maxSize_ = m;
      if (input_.Len() == 0) input_.resetTail(maxSize_);
      operator_->done();
    }
  }
  base::Error err = input_.Release();
  resumeInput();
  return err;
}

IoResult connection::Read(char* p, int n) {
  if (n <= 0) return {};
  if (base::Error err = waitRead(1)) return {0, err};
  int take = std::min(input_.Len(), n);
  auto v = input_.Next(take);
  if (!v.ok()) return {0, v.err()};
  std::memcpy(p, v->data(), static_cast<size_t>(take));
  return {take, input_.Release()};
}

// ---- writing ----

base::Error connection::Flush() {
  if (!IsActive()) return FlushException(kErrConnClosed);
  if (!locker_.lock(flushing)) return FlushException(kErrConcurrentAccess);
  (void)output_.Flush();
  if (holdOutput()) {
    held_ = true;
    locker_.unlock(flushing);
    return nullptr;
  }
  base::Error err = flush();
  locker_.unlock(flushing);
  resumeInput();
  // A send that could not finish in time leaves output the peer may never take: the
  // connection is closed rather than left with a half-sent response.
  if (err && base::Is(err, ErrWriteTimeout())) (void)Close();
  return err;
}

IoResult connection::Write(const char* p, int n) {
  if (!IsActive()) return {0, Exception(kErrConnClosed, "when write")};
  if (!locker_.lock(flushing)) return {0, Exception(kErrConcurrentAccess, "when write")};
  int copied = 0;
  if (n > 0) {
    auto room = output_.Malloc(n);
    if (!room.ok()) {
      locker_.unlock(flushing);
      return {0, room.err()};
    }
    std::memcpy(room->data(), p, static_cast<size_t>(n));
    copied = n;
  }
  (void)output_.Flush();
  base::Error err = flush();
  locker_.unlock(flushing);
  resumeInput();
  if (err && base::Is(err, ErrWriteTimeout())) (void)Close();
  return {copied, err};
}

bool connection::holdOutput() {
  // Pipelined answers served in one inline run leave in one send: a pipeliner's turn costs
  // one system call, not one per request. Memory a handler lent is gone once it returned.
  constexpr int kHeldOutputMax = 16 * 1024;
  return RunningInline() && !hasHandoff_ && input_.Len() > 0 && output_.Len() < kHeldOutputMax &&
         !output_.HoldsLentBytes();
}

void connection::sendHeld() {
  if (!std::exchange(held_, false) || !IsActive()) return;
  if (!locker_.lock(flushing)) return;
  base::Error err = flush();
  locker_.unlock(flushing);
  // The handler that wrote it has returned: a failed send ends the connection.
  if (err) (void)Close();
}

base::Error connection::sendOnce() {
  barrier& scratch = sendScratch();
  std::span<std::string_view> views(scratch.out);
  int cnt = output_.GetBytes(views);
  IoCount r = sendmsg(fd_, views.first(static_cast<size_t>(cnt)), scratch.ivs);
  if (r.err && ErrnoOf(r.err) != EAGAIN) return FlushException(r.err);
  if (r.n > 0) {
    if (base::Error err = output_.Skip(r.n)) return FlushException(err);
    (void)output_.Release();
  }
  return nullptr;
}

base::Error connection::flush() {
  if (output_.IsEmpty()) return nullptr;
  const bool inlineRun = RunningInline();
  // Inline with a hand-off pending: what is queued leaves with it once the handler returned
  // (sending and copying it again on every write would cost the square of the answer's size).
  if (inlineRun && hasHandoff_ && output_.Len() < kInlineBacklogMax) {
    return output_.HoldsLentBytes() ? flushInline() : nullptr;
  }
  ++sends_;
  if (base::Error err = sendOnce()) return err;
  if (output_.IsEmpty()) {
    // On the poller thread nobody else sends from this buffer: it starts again at its front.
    if (RunningInline()) (void)output_.releaseDrained();
    return nullptr;
  }
  if (inlineRun) return output_.Len() < kInlineBacklogMax ? flushInline() : sendInlineBlocking();
  // The slot may hold a wake-up of an earlier drain; only the coming one counts.
  writeTrigger_.drain();
  outputHandoff_.fetch_add(1, std::memory_order_release);
  if (base::Error err = operator_->Control(PollR2RW)) return FlushException(err);
  return waitFlush();
}

base::Error connection::flushInline() {
  // The poller thread serves every connection of its poller: it never waits for one peer.
  // The rest is sent once the handler returned, when memory it lent (a large write is linked,
  // not copied) may be gone: the rest is copied into the buffer's own memory first.
  std::string rest;
  barrier& scratch = sendScratch();
  std::span<std::string_view> views(scratch.out);
  while (!output_.IsEmpty()) {
    int cnt = output_.GetBytes(views);
    size_t took = 0;
    for (int i = 0; i < cnt; ++i) {
      rest.append(views[static_cast<size_t>(i)]);
      took += views[static_cast<size_t>(i)].size();
    }
    if (base::Error err = output_.Skip(static_cast<int>(took))) return FlushException(err);
    (void)output_.Release();
  }
  auto room = output_.Malloc(static_cast<int>(rest.size()));
  if (!room.ok()) return FlushException(room.err());
  std::memcpy(room->data(), rest.data(), rest.size());
  (void)output_.Flush();
  if (!hasHandoff_) HandOff([this] { (void)Flush(); });
  return nullptr;
}

base::Error connection::sendInlineBlocking() {
  BeforeBlocking();
  int64_t timeout = writeTimeout_.load();
  int64_t deadline = writeDeadline_.load();
  if (timeout > 0 && (deadline == 0 || unixNanoNow() + timeout < deadline)) {
    deadline = unixNanoNow() + timeout;
  }
  // The wait is cut into short slices so that a close from another thread (a shutdown, say)
  // ends it even when no write time-out is set.
  constexpr int kSliceMsec = 100;
  while (!output_.IsEmpty()) {
    if (!IsActive()) return FlushException(kErrConnClosed);
    int wait = kSliceMsec;
    if (deadline > 0) {
      int64_t left = deadline - unixNanoNow();
      if (left <= 0) return Exception(kErrWriteTimeout, remoteText());
      wait = static_cast<int>(std::min<int64_t>((left + 999'999) / 1'000'000, kSliceMsec));
    }
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return FlushException(ErrnoError(errno));
    if (r <= 0) continue;
    if (base::Error err = sendOnce()) return err;
  }
  (void)output_.releaseDrained();
  return nullptr;
}

void connection::stopOutput() {
  outputStopped_.store(true);
  if (operator_ != nullptr) {
    if (base::Error err = operator_->Control(PollDetach)) {
      if (ErrnoOf(err) != ENOENT && ErrnoOf(err) != EBADF) {
        logger().Warnf("IOLOOM: connection detach operator failed: %v", err);
      }
    }
    operator_->waitDispatch();
  }
}

base::Error connection::waitFlush() {
  int64_t timeout = writeTimeout_.load();
  int64_t deadline = writeDeadline_.load();
  base::Error err;
  if (deadline > 0) {
    timeout = deadline - unixNanoNow();
    if (timeout <= 0) {
      err = Exception(kErrWriteTimeout, remoteText());
      stopOutput();
      return err;
    }
  }
  BeforeBlocking();
  if (timeout == 0) {
    writeTrigger_.take(&err);
  } else if (!writeTrigger_.take(&err, steady::now() + std::chrono::nanoseconds(timeout))) {
    err = Exception(kErrWriteTimeout, remoteText());
  }
  // A failed wait leaves output the poller could still be sending while the caller frees the
  // memory it refers to: the poller is detached from the connection first.
  if (err) stopOutput();
  return err;
}

void connection::rw2r() {
  (void)operator_->Control(PollRW2R);
  triggerWrite(nullptr);
}

// ---- input back-pressure ----

bool connection::pauseInput() {
  if (input_.Len() < inputPauseSize || input_.Len() < waitReadSize_.load()) return false;
  inputPaused_.store(true);
  // A reader that began to wait for more meanwhile either sees the flag or is seen here.
  if (input_.Len() >= waitReadSize_.load()) return true;
  inputPaused_.store(false);
  return false;
}

void connection::resumeInput() {
  if (!inputPaused_.load()) return;
  if (input_.Len() >= inputResumeSize && input_.Len() >= waitReadSize_.load()) return;
  // The read interest is changed only while no send can change the registration; a running
  // send resumes at its end (Flush and Write call here after unlocking).
  if (!locker_.lock(flushing)) return;
  // Re-registering reports the input still waiting in the socket, which the edge-triggered
  // poller would not hear of again.
  if (inputPaused_.exchange(false) && IsActive()) (void)operator_->Control(PollRW2R);
  locker_.unlock(flushing);
}

// ---- poller side ----

int connection::inputs(std::span<std::span<char>> bs) {
  if (pauseInput()) return 0;
  bs[0] = input_.book(bookSize_, maxSize_);
  lastBook_ = static_cast<int>(bs[0].size());
  return 1;
}

base::Error connection::inputAck(int n) {
  if (n <= 0) {
    input_.bookAck(0);
    return nullptr;
  }
  if (n == bookSize_ && bookSize_ < mallocMax) bookSize_ *= 2;
  int64_t length = input_.bookAck(n);
  received_.fetch_add(n, std::memory_order_relaxed);
  if (length > maxSize_) maxSize_ = static_cast<int>(length);
  if (maxSize_ > mallocMax) maxSize_ = mallocMax;
  bool needTrigger = true;
  storeChanged(idleDeadline_, 0);
  // Into an empty buffer, or the rest of a request awaited with no handler: the handler is
  // started (or run inline).
  if (length == n || waitingRest_.load()) {
    // A read that filled its space may have left the rest of a request in the socket: it is
    // fetched first, so the inline check sees the whole request.
    if (inlineReady_ && n == lastBook_) length = readRest(length, n);
    // Input that cannot complete the awaited request waits on with it, no handler run.
    if (waitingRest_.load() && !restWakes(length)) {
      if (restWake_.progressNs > 0) restDeadline_.store(unixNanoNow() + restWake_.progressNs);
      return nullptr;
    }
    needTrigger = onRequest(true);
  }
  if (needTrigger) {
    const int64_t want = waitReadSize_.load();
    if (length >= want) {
      triggerRead(nullptr);
    } else {
      // Not yet enough for the waiting reader: it learns that its peer is not silent.
      lastArrival_.store(steady::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
  }
  return nullptr;
}

int64_t connection::readRest(int64_t length, int n) {
  while (n == lastBook_ && !pauseInput()) {
    std::span<char> b = input_.book(bookSize_, maxSize_);
    lastBook_ = static_cast<int>(b.size());
    ssize_t r = ::read(fd_, b.data(), b.size());
    if (r <= 0) {
      // Nothing more now, the end or an error: the poller's next event deals with it.
      input_.bookAck(0);
      break;
    }
    n = static_cast<int>(r);
    if (n == bookSize_ && bookSize_ < mallocMax) bookSize_ *= 2;
    length = input_.bookAck(n);
    received_.fetch_add(n, std::memory_order_relaxed);
    if (length > maxSize_) maxSize_ = static_cast<int>(std::min<int64_t>(length, mallocMax));
  }
  return length;
}

int connection::outputs(std::span<std::string_view> bs) {
  (void)outputHandoff_.load(std::memory_order_acquire);
  if (outputStopped_.load()) return 0;
  if (output_.IsEmpty()) {
    rw2r();
    return 0;
  }
  int cnt = output_.GetBytes(bs);
  lastOffer_ = 0;
  for (const std::string_view& b : bs.first(static_cast<size_t>(cnt))) {
    lastOffer_ += static_cast<int64_t>(b.size());
  }
  return cnt;
}

base::Error connection::outputAck(int n) {
  (void)outputHandoff_.load(std::memory_order_acquire);
  if (outputStopped_.load()) return nullptr;
  if (n > 0) {
    (void)output_.Skip(n);
    (void)output_.Release();
  }
  if (output_.IsEmpty()) {
    rw2r();
  } else if (n == lastOffer_) {
    // The socket took all it was offered and has room left, so no edge reports room for the
    // rest: the write interest is armed again, which reports it at once.
    (void)operator_->Control(PollR2RW);
  }
  return nullptr;
}

}  // namespace ioloom
