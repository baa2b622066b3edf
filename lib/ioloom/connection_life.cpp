// The life of a poller connection: set-up and registration, the owner's callbacks, the single
// handler task, the reactions to a hang-up and to a close, and who frees what.
#include <netinet/in.h>
#include <sched.h>

#include "lib/ioloom/connection.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"
#include "lib/ioloom/poll.h"
#include "lib/ioloom/poll_manager.h"
#include "lib/ioloom/runner.h"

namespace ioloom {

namespace detail {
constinit thread_local const connection* tlInline = nullptr;
}  // namespace detail

namespace {

using detail::tlInline;
// True on a handler task: a handler it runs inline (the next request judged as the poller
// judges input) runs outside the poller's dispatch, which may fill the input meanwhile.
thread_local bool tlOnTask = false;

}  // namespace

// ---- state keys ----

bool locker::closeBy(who w) {
  int32_t expected = none;
  return keychain_[closing].compare_exchange_strong(expected, w);
}

bool locker::lock(key k) {
  int32_t expected = 0;
  return keychain_[k].compare_exchange_strong(expected, 1);
}

void locker::stop(key k) {
  for (;;) {
    int32_t expected = 0;
    if (keychain_[k].compare_exchange_strong(expected, 2) || expected == 2) return;
    sched_yield();
  }
}

// ---- set-up ----

connection::connection()
    : maxSize_(defaultLinkBufferSize), bookSize_(defaultLinkBufferSize), input_(defaultLinkBufferSize) {}

connection::~connection() {
  // A connection dropped without Close still leaves its poller and its descriptor clean.
  std::lock_guard<std::mutex> lock(opMu_);
  if (operator_ != nullptr) {
    (void)operator_->Control(PollDetach);
    operator_->Free();  // waits out a dispatch in flight, whose callbacks use operator_
    operator_ = nullptr;
  }
  if (netfd_) (void)netfd_->Close();
}

base::Result<std::shared_ptr<connection>> newConnection(std::shared_ptr<Conn> conn,
                                                        const options* opts) {
  auto c = std::make_shared<connection>();
  if (base::Error err = c->init(std::move(conn), opts)) return err;
  return c;
}

void connection::initNetFD(std::shared_ptr<Conn> conn) {
  if (auto fd = std::dynamic_pointer_cast<netFD>(conn)) {
    netfd_ = std::move(fd);
  } else {
    netfd_ = std::make_shared<netFD>(conn->Fd(), 0, 0, "");
    netfd_->localAddr = conn->LocalAddr();
    netfd_->remoteAddr = conn->RemoteAddr();
  }
  fd_ = netfd_->fd;
}

base::Error connection::initFDOperator() {
  auto p = pollmanager().Pick();
  if (!p.ok()) return p.err();
  FDOperator* op = (*p)->Alloc();
  op->FD = netfd_->fd;
  std::weak_ptr<connection> weak = weak_from_this();
  op->OnHup = [weak](Poll& poll) -> base::Error {
    if (auto self = weak.lock()) return self->onHup(poll);
    return nullptr;
  };
  op->Inputs = [this](std::span<std::span<char>> bs) { return inputs(bs); };
  op->InputAck = [this](int n) { return inputAck(n); };
  op->Outputs = [this](std::span<std::string_view> bs) { return outputs(bs); };
  op->OutputAck = [this](int n) { return outputAck(n); };
  op->OnResume = [this] {
    // Settles, once the key was tried, every turn asked for so far (the poller may merge
    // several resumes into one): their deferrers let go before they asked, so whoever holds
    // the key after this try looks at their input before it lets go. A turn counted by a
    // holder that has not asked yet waits for a later resume.
    const int32_t asked = turnsAsked_.exchange(0);
    (void)onRequest(true);
    turnsPending_.fetch_sub(asked);
  };
  op->OnReadEnd = [this] { return onReadEnd(); };
  std::lock_guard<std::mutex> lock(opMu_);
  operator_ = op;
  return nullptr;
}

base::Error connection::init(std::shared_ptr<Conn> conn, const options* opts) {
  initNetFD(std::move(conn));
  if (base::Error err = initFDOperator()) {
    // Without a poller the connection cannot run: it is closed and its descriptor with it.
    locker_.closeBy(user);
    callbacksRan_.store(true);
    (void)netfd_->Close();
    return Exception(err, "");
  }
  (void)AddCloseCallback([this](Connection&) { return finalize(); });
  (void)setNonblock(netfd_->fd);
  const std::string& net = netfd_->network;
  if (net == "tcp" || net == "tcp4" || net == "tcp6") (void)setTCPNoDelay(netfd_->fd, true);
  return onPrepare(opts);
}

base::Error connection::onPrepare(const options* opts) {
  if (opts != nullptr) {
    (void)SetOnConnect(opts->onConnect);
    (void)SetOnDisconnect(opts->onDisconnect);
    (void)SetSharedOnRequest(opts->onRequest);
    (void)SetReadTimeout(opts->readTimeout);
    (void)SetWriteTimeout(opts->writeTimeout);
    (void)SetIdleTimeout(opts->idleTimeout);
    inlineReady_ = opts->inlineReady;
    if (opts->onPrepare) setCtx(opts->onPrepare(*this));
  }
  if (IsActive()) return registerFD();
  return nullptr;
}

base::Error connection::registerFD() {
  base::Error err = operator_->Control(PollReadable);
  if (!err) return nullptr;
  logger().Errorf("IOLOOM: connection register failed: %v", err);
  (void)Close();
  return Exception(kErrConnClosed, err.Message());
}

base::Context connection::ctx() {
  std::lock_guard<std::mutex> lock(ctxMu_);
  return ctx_;
}

void connection::setCtx(base::Context c) {
  std::lock_guard<std::mutex> lock(ctxMu_);
  ctx_ = std::move(c);
}

// ---- callbacks ----

base::Error connection::SetOnConnect(OnConnect on_connect) {
  if (on_connect) onConnectCallback_.store(std::make_shared<const OnConnect>(std::move(on_connect)));
  return nullptr;
}

base::Error connection::SetOnDisconnect(OnDisconnect on_disconnect) {
  if (on_disconnect) {
    onDisconnectCallback_.store(std::make_shared<const OnDisconnect>(std::move(on_disconnect)));
  }
  return nullptr;
}

base::Error connection::SetOnRequest(OnRequest on_request) {
  if (!on_request) return nullptr;
  return SetSharedOnRequest(std::make_shared<const OnRequest>(std::move(on_request)));
}

base::Error connection::SetSharedOnRequest(std::shared_ptr<const OnRequest> r) {
  if (!r || !*r) return nullptr;
  {
    std::lock_guard<std::mutex> lock(closeMu_);
    onRequestKept_.push_back(r);
  }
  onRequestCallback_.store(r);
  onRequestRaw_.store(r.get(), std::memory_order_release);
  if (input_.Len() > 0) (void)onRequest();
  return nullptr;
}

base::Error connection::AddCloseCallback(CloseCallback callback) {
  if (!callback) return nullptr;
  std::lock_guard<std::mutex> lock(closeMu_);
  closeCallbacks_.push_back(std::move(callback));
  return nullptr;
}

bool connection::hasCallbacks() {
  return onConnectCallback_.load() != nullptr || onRequestCallback_.load() != nullptr;
}

void connection::onConnect() {
  auto c = onConnectCallback_.load();
  if (!c) {
    int32_t expected = connStateNone;
    state_.compare_exchange_strong(expected, connStateConnected);
    return;
  }
  if (!locker_.lock(connecting)) return;
  (void)onProcess(c, onRequestRaw_.load(std::memory_order_acquire));
}

bool connection::onRequest(bool fromPoller) {
  const OnRequest* r = onRequestRaw_.load(std::memory_order_acquire);
  if (r == nullptr) return true;
  if (state_.load() == connStateNone && onConnectCallback_.load() != nullptr) return false;
  return !onProcess(nullptr, r, fromPoller);
}

std::shared_ptr<connection> connection::selfOrNull() {
  // shared_from_this takes the owner's reference without the weak copy that
  // weak_from_this().lock() makes (two atomic operations less per request); it throws only
  // while the connection is being destroyed.
  try {
    return shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    return nullptr;
  }
}

bool connection::onProcess(std::shared_ptr<const OnConnect> c, const OnRequest* r,
                           bool fromPoller) {
  if (!locker_.lock(processing)) return false;
  std::shared_ptr<connection> self = selfOrNull();
  if (!self) {
    locker_.unlock(processing);
    return false;
  }
  processHeld(std::move(c), r, fromPoller, self);
  return true;
}

void connection::processHeld(std::shared_ptr<const OnConnect> c, const OnRequest* r,
                             bool fromPoller, const std::shared_ptr<connection>& self) {
  waitingRest_.store(false);
  if (fromPoller && !c && r != nullptr && inlineReady_) {
    if (inlineReady_(*this)) {
      handleInline(*r, self);
    } else {
      // A whole request the inline check hands to a task.
      RunRequestTask(ctx(), [self, r = onRequestCallback_.load()] { self->handleTask(nullptr, r); });
    }
    return;
  }
  RunTask(ctx(), [self, c, r = onRequestCallback_.load()] { self->handleTask(c, r); });
}

bool connection::inlineInDispatch() const { return tlInline == this && !tlOnTask; }

void connection::resumeTurn() {
  FDOperator* op = nullptr;
  Poll* poll = nullptr;
  {
    // Freed only under this lock: outside it the operator may be reset (then the poller finds
    // it unused), but it is not handed to another connection before the poller's next batch.
    std::lock_guard<std::mutex> lock(opMu_);
    op = operator_;
    poll = op != nullptr ? op->poll : nullptr;
  }
  // Under the dispatch right, as an event: the turn and the poller's reads never overlap.
  if (poll != nullptr) poll->Resume(op);
}

void connection::SetIdleDeadline(std::chrono::steady_clock::time_point t) {
  // Only read by the idle sweep, which then checks the buffered input itself.
  idleDeadline_.store(t == std::chrono::steady_clock::time_point{} ? 0 : t.time_since_epoch().count(),
                      std::memory_order_release);
}

bool connection::restExpired(int64_t nowUnixNano) {
  if (!waitingRest_.load() || !IsActive()) return false;
  int64_t d = restDeadline_.load();
  return d != 0 && nowUnixNano >= d;
}

bool connection::idleExpired(std::chrono::steady_clock::time_point now) {
  int64_t d = idleDeadline_.load();
  return d != 0 && now.time_since_epoch().count() >= d && isIdle() && IsActive();
}

// Runs on the poller thread with the processing key held. What the handler left behind that
// needs waiting (a request not yet whole, a hand-off) goes on to a task, the key still held.
// So does the close: freeing the operator waits until the poller is done dispatching it,
// which on the poller thread itself would wait for ever.
void connection::handleInline(const OnRequest& handler, const std::shared_ptr<connection>& self) {
  tlInline = this;
  bool ok = true;
  try {
    // The context changes only under the processing key, which this thread holds.
    (void)handler(ctx_, *this);
  } catch (...) {
    ok = false;
    logger().Errorf("IOLOOM: inline request handler failed");
  }
  // Still inline: output the socket cannot take goes on through a hand-off.
  sendHeld();
  tlInline = nullptr;
  const bool waitRest = std::exchange(restWait_, false);
  const bool yielded = std::exchange(yield_, false);
  std::function<void()> handoff;
  if (hasHandoff_) {
    handoff = std::exchange(handoff_, nullptr);
    hasHandoff_ = false;
  }
  if (!ok) (void)locker_.closeBy(user);
  if (handoff) {
    RunTask(ctx(), [self, handoff, r = onRequestCallback_.load()] {
      handoff();
      self->handleTask(nullptr, r);
    });
    return;
  }
  int32_t w = locker_.status(closing);
  if (w != none) {
    if (!ok) {
      triggerRead(Exception(kErrConnClosed, "self close"));
      triggerWrite(Exception(kErrConnClosed, "self close"));
    }
    RunTask(ctx(), [self, w] { (void)self->closeCallback(false, w == user); });
    return;
  }
  if (input_.Len() > 0 && yielded && !waitRest && operator_ != nullptr) {
    // The rest is served on this poller once the other events at hand were, also when the
    // peer's input ends meanwhile (the turn is as good as a handler holding the connection).
    Poll* poll = pollHeld();
    turnsPending_.fetch_add(1);
    locker_.unlock(processing);
    deferTurnLetGo(self, poll);
    return;
  }
  if (input_.Len() > 0 && !waitRest) {
    RunRequestTask(ctx(), [self, r = onRequestCallback_.load()] { self->handleTask(nullptr, r); });
    return;
  }
  // Waiting for the rest of a request, the connection holds no task: the poller's next input
  // for it (it sees the flag) or the sweep at the deadline starts the handler again.
  if (waitRest) waitingRest_.store(true);
  if (tlOnTask && letGoFromTask(self)) return;
  if (!tlOnTask) locker_.unlock(processing);
  if (closeOnLetGo()) RunTask(ctx(), [self] { self->closeLetGo(); });
}

// Off the poller's dispatch (on a task) the poller fills the input while the handler runs:
// what came after the handler's last look (the rest it waits for, or a next request after the
// look above) while the key was still held woke no one, and the peer may send nothing more.
// Input still buffered once the key is free is judged again by the poller, under its dispatch
// right. Till then the turn is as good as a handler holding the connection: the peer's end of
// input, heard meanwhile, leaves the close to the turn, after its answers (the end may have
// come with that input, and a close at the let-go would drop a request no one looked at).
// With nothing buffered, new input goes into an empty buffer and starts the handler itself.
// Returns false, the key let go, when no turn was deferred.
bool connection::letGoFromTask(const std::shared_ptr<connection>& self) {
  Poll* poll = pollHeld();
  // Counted before the key is free, withdrawn when nothing was buffered after all: each
  // deferrer takes back only its own count, not one that another counted meanwhile.
  turnsPending_.fetch_add(1);
  locker_.unlock(processing);
  if (input_.Len() == 0) {
    turnsPending_.fetch_sub(1);
    return false;
  }
  deferTurnLetGo(self, poll);
  return true;
}

void connection::deferTurnLetGo(const std::shared_ptr<connection>& self, Poll* poll) {
  deferTurn(self, poll);
  // A close that came while the key was held was left to its holder, which let go without it.
  if (!locker_.isCloseBy(none) && locker_.lock(processing)) {
    RunTask(ctx(), [self] { self->closeLetGo(); });
  }
}

Poll* connection::pollHeld() const { return operator_ != nullptr ? operator_->poll : nullptr; }

void connection::deferTurn(const std::shared_ptr<connection>& self, Poll* poll) {
  if (poll == nullptr) {
    turnsPending_.fetch_sub(1);  // closed: no turn comes
    return;
  }
  turnsAsked_.fetch_add(1);
  // On the poller's own thread, not this one: the turn may run the handler inline again, and
  // a peer that keeps trickling would otherwise nest turn in turn on this stack.
  std::weak_ptr<connection> weak = self;
  poll->Defer([weak] {
    if (auto c = weak.lock()) c->resumeTurn();
  });
}

void connection::handleTask(std::shared_ptr<const OnConnect> c, std::shared_ptr<const OnRequest> r) {
  struct OnTask {
    bool was = std::exchange(tlOnTask, true);
    ~OnTask() { tlOnTask = was; }
  } onTask;
  auto failed = [this] {
    locker_.unlock(processing);
    if (IsActive()) {
      (void)Close();
    } else {
      (void)closeCallback(false, false);
    }
  };
  try {
    if (c) {
      int32_t expected = connStateNone;
      if (state_.compare_exchange_strong(expected, connStateConnected)) {
        setCtx((*c)(ctx(), *this));
        expected = connStateConnected;
        if (!IsActive() && state_.compare_exchange_strong(expected, connStateDisconnected)) {
          if (auto d = onDisconnectCallback_.load()) (*d)(ctx(), *this);
        }
        locker_.unlock(connecting);
      }
    }
    // What the poller had received when the handler is called, read before the length: more
    // received by the end of its run is input it may not have looked at.
    int64_t got = received_.load();
    int before = input_.Len();
    // A connection closed on our side (a shutdown at its deadline) serves nothing more: its
    // server may be going away. What a peer sent before it hung up is served, whether the
    // hang-up came before this task or after: the handler's reads end there.
    if (r && before > 0 && !locker_.isCloseBy(user)) (void)(*r)(ctx(), *this);
    int32_t w;
    bool stuck = false;
    for (;;) {
      w = locker_.status(closing);
      if (w == user || !r || input_.Len() == 0) break;
      // No more input comes: the task serves what is buffered itself.
      const bool ended = w == poller || inputEnded_.load();
      // On a connection whose input ended, a callback that consumed nothing would be called
      // for ever: the rest of the input is dropped with the connection. Input that came
      // during its run (with the end, after its last look), though, whatever it consumed,
      // has it called once more, with all the input there.
      if (ended && input_.Len() >= before && received_.load() == got) {
        stuck = true;
        break;
      }
      // With inline reading the poller's own check judges what came next (below).
      if (inlineReady_ && !ended) break;
      got = received_.load();
      before = input_.Len();
      (void)(*r)(ctx(), *this);
    }
    if (w != none) {
      (void)closeCallback(false, w == user);
      return;
    }
    std::shared_ptr<connection> self = r && !stuck ? selfOrNull() : nullptr;
    if (self && inlineReady_ && input_.Len() > 0) {
      // What came next is judged as the poller judges input, the key still held: the start of
      // a request that is not all here then waits in the poller with no task, instead of
      // holding this one. (Let go first, the key was free while the peer's end, heard then,
      // closed the connection at the let-go or was taken by the poller for a hang-up, and the
      // input was dropped unanswered.)
      processHeld(nullptr, r.get(), true, self);
      return;
    }
    // Input that arrives as the key is let go, perhaps with the peer's end, is judged again by
    // the poller, as after an inline run on a task.
    if (self) {
      if (letGoFromTask(self)) return;
    } else {
      locker_.unlock(processing);
    }
    if (closeOnLetGo()) closeLetGo();
  } catch (...) {
    failed();
    throw;
  }
}

void connection::onDisconnect() {
  auto d = onDisconnectCallback_.load();
  if (!d) return;
  if (!onConnectCallback_.load()) {
    // Once, though a peer's end of input and its hang-up may each report it.
    if (state_.exchange(connStateDisconnected) != connStateDisconnected) (*d)(ctx(), *this);
    return;
  }
  if (state_.load() != connStateNone && locker_.lock(connecting)) {
    int32_t expected = connStateConnected;
    if (state_.compare_exchange_strong(expected, connStateDisconnected)) (*d)(ctx(), *this);
    locker_.unlock(connecting);
  }
}

// ---- close ----

bool connection::onReadEnd() {
  if (inputEnded_.load()) return true;
  inputEnded_.store(true);
  // No handler holds the connection and no turn of it is pending: nothing is left to answer,
  // it closes as at a hang-up. The key is taken before the count is read: a deferrer counts
  // its turn before it lets the key go, so a key found free shows the count (read first, the
  // count could be zero yet and the key free by the time it was tried, and the deferred turn's
  // input was dropped with the connection). The key held here for that look may refuse the
  // close of a let-go that found nothing buffered (letGoFromTask withdraws its count, then
  // tries the key in closeOnLetGo): a count found gone after the look is looked at again, or
  // no one would close the connection. A close of ours that found the key held for the look
  // was left to it, as to any holder: it is done now, off the poller thread, and the end of
  // input goes on as a hang-up (whose own close then finds the connection closing).
  while (locker_.lock(processing)) {
    const bool pending = turnsPending_.load() > 0;
    locker_.unlock(processing);
    if (!locker_.isCloseBy(none)) {
      if (std::shared_ptr<connection> self = selfOrNull(); self && locker_.lock(processing)) {
        RunTask(ctx(), [self] { self->closeLetGo(); });
      }
      return false;
    }
    if (!pending) return false;
    if (turnsPending_.load() > 0) break;
  }
  // The handler (pending, running, sending its answer on, or a deferred turn) answers; its
  // reads end once the input is used up, and the connection closes when it lets go
  // (closeOnLetGo). The owner hears of the disconnection now, as at a hang-up, off the poller
  // thread.
  triggerRead(Exception(kErrEOF, "peer close"));
  if (std::shared_ptr<connection> self = selfOrNull()) {
    RunTask(ctx(), [self] { self->onDisconnect(); });
  }
  return true;
}

bool connection::closeOnLetGo() {
  return (!locker_.isCloseBy(none) || inputEnded_.load()) && locker_.lock(processing);
}

void connection::closeLetGo() {
  if (locker_.closeBy(poller)) {
    triggerRead(Exception(kErrEOF, "peer close"));
    triggerWrite(Exception(kErrConnClosed, "peer close"));
    onDisconnect();
  }
  (void)closeCallback(false, false);
}

base::Error connection::onHup(Poll&) {
  if (!locker_.closeBy(poller)) return nullptr;
  triggerRead(Exception(kErrEOF, "peer close"));
  triggerWrite(Exception(kErrConnClosed, "peer close"));
  onDisconnect();
  if (hasCallbacks()) (void)closeCallback(true, false);
  return nullptr;
}

base::Error connection::Close() {
  // The close may end the handler that holds the last reference (a close from another
  // thread): the connection lives until the close has returned.
  const std::shared_ptr<connection> self = weak_from_this().lock();
  // A handler that closes after its answer still has it sent.
  if (RunningInline()) sendHeld();
  return onClose();
}

base::Error connection::Detach() {
  const std::shared_ptr<connection> self = weak_from_this().lock();
  if (RunningInline()) sendHeld();
  netfd_->detaching.store(true);
  return onClose();
}

base::Error connection::onClose() {
  if (locker_.closeBy(user)) {
    triggerRead(Exception(kErrConnClosed, "self close"));
    triggerWrite(Exception(kErrConnClosed, "self close"));
    return closeCallback(true, true);
  }
  locker_.force(closing, user);
  return closeCallback(true, false);
}

base::Error connection::closeCallback(bool needLock, bool needDetach) {
  if (needLock && !locker_.lock(processing)) return nullptr;
  // The owner's callback may drop the last outside reference to this connection.
  std::shared_ptr<connection> self = weak_from_this().lock();
  if (needDetach) {
    std::lock_guard<std::mutex> lock(opMu_);
    if (operator_ != nullptr && operator_->poll != nullptr) {
      if (base::Error err = operator_->Control(PollDetach)) {
        logger().Warnf("IOLOOM: closeCallback[%v,%v] detach operator failed: %v", needLock,
                       needDetach, err);
      }
    }
  }
  // The callbacks run once, whichever path gets here first.
  if (callbacksRan_.exchange(true)) return nullptr;
  std::vector<CloseCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(closeMu_);
    callbacks = closeCallbacks_;
  }
  for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) (void)(*it)(*this);
  return nullptr;
}

base::Error connection::finalize() {
  locker_.stop(flushing);
  {
    std::lock_guard<std::mutex> lock(opMu_);
    if (operator_ != nullptr) {
      // Detached at most once; then no event of this batch reaches the connection again.
      (void)operator_->Control(PollDetach);
      // Free waits out a dispatch the poller is in (it is never this thread's own: a close
      // from the poller's dispatch goes on on a task), whose callbacks use operator_: it is
      // cleared only after.
      operator_->Free();
      operator_ = nullptr;
    }
  }
  if (base::Error err = netfd_->Close()) logger().Warnf("IOLOOM: netFD close failed: %v", err);
  closeBuffer();
  return nullptr;
}

void connection::closeBuffer() {
  bool callbacks = hasCallbacks();
  // A buffer that still holds bytes of a connection without callbacks may still be read by its
  // owner; it is freed with the connection instead.
  if (input_.Len() == 0 || callbacks) (void)input_.Close();
  if (output_.IsEmpty() || callbacks) (void)output_.Close();
}

bool connection::isIdle() {
  return (locker_.isUnlock(processing) || idleWait_.load()) && input_.Len() == 0 &&
         output_.IsEmpty();
}

}  // namespace ioloom
