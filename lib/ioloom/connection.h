// The poller connection: an accepted or dialled socket whose input the poller reads into a link
// buffer and whose output is sent by the writer's own thread, handed to the poller only when the
// socket is full. Readers block until enough input arrived, the connection closed or a time-out
// ran out. One thread reads and one thread writes at a time; Close, the time-out setters and
// SetOnRequest may come from any thread. At most one handler task runs per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/ioloom/fd_operator.h"
#include "lib/ioloom/link_buffer.h"
#include "lib/ioloom/net_fd.h"
#include "lib/ioloom/nocopy.h"
#include "lib/ioloom/sys_epoll.h"

namespace ioloom {

class Connection;
class connection;

namespace detail {
// The connection whose handler runs inline on this thread, if any (set and cleared by the
// connection that runs it).
extern constinit thread_local const connection* tlInline;
}  // namespace detail

using OnPrepare = std::function<base::Context(Connection& conn)>;
using OnConnect = std::function<base::Context(const base::Context& ctx, Connection& conn)>;
using OnDisconnect = std::function<void(const base::Context& ctx, Connection& conn)>;
using OnRequest = std::function<base::Error(const base::Context& ctx, Connection& conn)>;
using CloseCallback = std::function<base::Error(Connection& conn)>;
// Whether the input buffered on conn holds a whole request that its handler can serve without
// waiting for more input; asked on the poller thread with no handler running.
using InlineReady = std::function<bool(Connection& conn)>;

// The poller connection's contract: the zero-copy Reader and Writer plus stream operations.
class Connection : public Reader, public Writer {
 public:
  virtual base::Error AddCloseCallback(CloseCallback callback) = 0;
  virtual base::Error Close() = 0;
  virtual bool IsActive() = 0;
  virtual std::shared_ptr<const Addr> LocalAddr() = 0;
  // Stream read: what is buffered, at least one byte; an empty p returns 0 at once.
  virtual IoResult Read(char* p, int n) = 0;
  virtual Reader& GetReader() = 0;
  virtual std::shared_ptr<const Addr> RemoteAddr() = 0;
  virtual base::Error SetDeadline(base::Time t) = 0;
  virtual base::Error SetIdleTimeout(base::Duration d) = 0;
  virtual base::Error SetOnRequest(OnRequest on_request) = 0;
  // An absolute limit for every following wait for input (zero time: none); it governs until
  // SetReadTimeout clears it.
  virtual base::Error SetReadDeadline(base::Time t) = 0;
  // The limit of each single wait for input, counted from the latest input that arrived during
  // it; 0 means none. Clears a read deadline.
  virtual base::Error SetReadTimeout(base::Duration d) = 0;
  virtual base::Error SetWriteDeadline(base::Time t) = 0;
  virtual base::Error SetWriteTimeout(base::Duration d) = 0;
  // Stream write: copies p and sends it.
  virtual IoResult Write(const char* p, int n) = 0;
  virtual Writer& GetWriter() = 0;
  virtual int Fd() = 0;
  // The poller's own connection behind this one, or nullptr for another implementation.
  virtual connection* Impl() { return nullptr; }
};

// The settings an event loop or dialer gives each connection.
struct options {
  OnPrepare onPrepare;
  OnConnect onConnect;
  OnDisconnect onDisconnect;
  // One callback object shared by every connection of the loop.
  std::shared_ptr<const OnRequest> onRequest;
  base::Duration readTimeout;
  base::Duration writeTimeout;
  base::Duration idleTimeout;
  // Set: a request that is whole when it arrives is served on the poller thread itself (see
  // connection::RunningInline); others still get a handler task.
  InlineReady inlineReady;
};

// State keys, changed only atomically.
enum key : int { closing = 0, connecting = 1, processing = 2, flushing = 3, total = 4 };
enum who : int32_t { none = 0, user = 1, poller = 2 };
inline constexpr int32_t connStateNone = 0;
// Unconsumed input above which the poller stops reading a connection until its reader took it
// below inputResumeSize (a reader waiting for more lifts it at once): a peer that sends and
// never reads its answers fills its own socket, not our memory. The gap between the two makes
// a deep pipeline cost one pause and one resume per inputResumeSize consumed, not per request.
inline constexpr int inputPauseSize = 256 << 10;
inline constexpr int inputResumeSize = inputPauseSize / 2;
inline constexpr int32_t connStateConnected = 1;
inline constexpr int32_t connStateDisconnected = 2;

class locker {
 public:
  bool closeBy(who w);
  bool isCloseBy(who w) const { return keychain_[closing].load() == w; }
  int32_t status(key k) const { return keychain_[k].load(); }
  void force(key k, int32_t v) { keychain_[k].store(v); }
  bool lock(key k);
  void unlock(key k) { keychain_[k].store(0); }
  // Waits until k is free and bars it for good.
  void stop(key k);
  bool isUnlock(key k) const { return keychain_[k].load() == 0; }

 private:
  std::atomic<int32_t> keychain_[total] = {};
};

// A one-slot wake-up: a put while a value waits is dropped.
class trigger {
 public:
  void put(base::Error err);
  // Takes the value; false when the deadline passed first (a zero deadline waits forever).
  bool take(base::Error* err, std::chrono::steady_clock::time_point deadline = {});
  bool has();
  void drain();
  // Threads blocked in take (for tests).
  int waiters();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiters_ = 0;
  bool has_ = false;
  base::Error val_;
};

// What new input ends a wait for the rest of a request early (connection::WaitForRest).
struct RestWake {
  // Negative: every arrival wakes the handler, or with maxLen only one that makes all that
  // is buffered longer than it (a body awaited whole). Else only an arrival that holds this
  // byte, that makes the run of bytes after the last one longer than maxRun, or that makes all
  // that is buffered longer than maxLen (0: no such limit): a request head cannot end before
  // its line does, nor pass its limits unseen. A waiting arrival costs a look at its own
  // bytes only.
  int delim = -1;
  int maxRun = 0;
  int maxLen = 0;
  // Above 0: each arrival that does not wake the handler moves the wait's deadline to this
  // many nanoseconds after it (a body that keeps coming is waited for).
  int64_t progressNs = 0;
};

class alignas(64) connection : public Connection,
                             public std::enable_shared_from_this<connection> {
 public:
  connection();
  ~connection() override;
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  connection* Impl() override { return this; }

  // Sets the connection up over conn (a netFD is adopted whole) with the poller manager's next
  // poller and registers it; opts may be null.
  base::Error init(std::shared_ptr<Conn> conn, const options* opts);

  // Reader
  int Len() override { return input_.Len(); }
  base::Result<std::string_view> Next(int n) override;
  base::Result<std::string_view> Peek(int n) override;
  base::Result<std::string> ReadBinary(int n) override;
  base::Result<uint8_t> ReadByte() override;
  base::Result<std::string> ReadString(int n) override;
  base::Error Release() override;
  base::Error Skip(int n) override;
  base::Result<std::unique_ptr<Reader>> Slice(int n) override;
  base::Result<std::string_view> Until(uint8_t delim) override;

  // Writer: straight to the output buffer; only Flush sends.
  base::Error Append(Writer& w) override { return output_.Append(w); }
  base::Error Flush() override;
  base::Result<std::span<char>> Malloc(int n) override { return output_.Malloc(n); }
  base::Error MallocAck(int n) override { return output_.MallocAck(n); }
  int MallocLen() override { return output_.MallocLen(); }
  base::Result<int> WriteBinary(std::string_view b) override { return output_.WriteBinary(b); }
  base::Error WriteByte(uint8_t b) override { return output_.WriteByte(b); }
  base::Error WriteDirect(std::string_view p, int remainLen) override {
    return output_.WriteDirect(p, remainLen);
  }
  base::Result<int> WriteString(std::string_view s) override { return output_.WriteString(s); }

  // Connection
  base::Error AddCloseCallback(CloseCallback callback) override;
  base::Error Close() override;
  bool IsActive() override { return locker_.isCloseBy(none); }
  std::shared_ptr<const Addr> LocalAddr() override { return netfd_->localAddr; }
  IoResult Read(char* p, int n) override;
  Reader& GetReader() override { return *this; }
  std::shared_ptr<const Addr> RemoteAddr() override { return netfd_->remoteAddr; }
  base::Error SetDeadline(base::Time t) override;
  base::Error SetIdleTimeout(base::Duration d) override;
  base::Error SetOnRequest(OnRequest on_request) override;
  base::Error SetReadDeadline(base::Time t) override;
  base::Error SetReadTimeout(base::Duration d) override;
  base::Error SetWriteDeadline(base::Time t) override;
  base::Error SetWriteTimeout(base::Duration d) override;
  IoResult Write(const char* p, int n) override;
  Writer& GetWriter() override { return *this; }
  int Fd() override { return fd_; }

  base::Error SetOnConnect(OnConnect on_connect);
  // SetOnRequest with a callback object that other connections may share.
  base::Error SetSharedOnRequest(std::shared_ptr<const OnRequest> r);
  base::Error SetOnDisconnect(OnDisconnect on_disconnect);
  // Closes without closing the descriptor, for whoever takes it over.
  base::Error Detach();
  base::Error SetKeepAlive(int seconds) { return netfd_->SetKeepAlive(seconds); }
  // Marks the handler as only waiting for the next request: isIdle then holds while nothing
  // is buffered, even though the handler task exists.
  void SetIdleWait(bool waiting) { idleWait_.store(waiting); }

  // Inline serving. A handler runs inline on the poller thread when the connection has an
  // InlineReady check and it holds for the buffered input. One that runs past the inline
  // budget keeps its thread, which gives the poller's role to another (see Poll); with no
  // budget the poller serves no other connection until it returns.
  bool InlineEnabled() const { return static_cast<bool>(inlineReady_); }
  // True while this connection's handler runs inline on the calling thread (a thread-local
  // look).
  bool RunningInline() const { return detail::tlInline == this; }
  // Only while running inline: f runs on a task thread once the handler returned, the
  // connection kept busy until then (for work that blocks, such as a taken-over connection).
  // Hand-offs made during one inline run run in the order they were made.
  void HandOff(std::function<void()> f) {
    if (!f) return;
    // Output held for the end of the run leaves first (or its rest is handed off first).
    sendHeld();
    if (hasHandoff_) {
      handoff_ = [first = std::move(handoff_), then = std::move(f)] {
        first();
        then();
      };
    } else {
      handoff_ = std::move(f);
    }
    hasHandoff_ = true;
  }
  // The owner's note of how long this connection's handlers run: RanSlow holds once the latest
  // two ran long enough for its next whole request to be served on a task rather than inline
  // (a single one may be a fast handler whose thread the system set aside for a while), and
  // RanFast once the latest ran short. Neither holds before the first run. The handler's own
  // thread notes each run, the inline check reads it.
  void NoteRun(bool slow) {
    const uint8_t runs = runs_.load(std::memory_order_relaxed);
    const uint8_t next = !slow ? kRanFast : (runs == kOneSlow || runs == kRanSlow) ? kRanSlow : kOneSlow;
    if (next != runs) runs_.store(next, std::memory_order_relaxed);
  }
  bool RanSlow() const { return runs_.load(std::memory_order_relaxed) == kRanSlow; }
  bool RanFast() const { return runs_.load(std::memory_order_relaxed) == kRanFast; }
  // Only on the task that serves the connection, not inline: waits at most within for input
  // when none is buffered (a client that sends its next request as soon as it has an answer
  // is served on the same thread); true when input is buffered. Meanwhile this thread waits
  // on the socket itself, woken by the kernel, and reads what came: the poller neither reads
  // for it nor wakes it. The peer's hang-up or end of input ends the wait; a close from our
  // side is seen when it ends.
  bool AwaitInput(std::chrono::nanoseconds within);
  // Only while running inline: true once a hand-off waits for the handler to return (output
  // the socket could not take goes on that way); the inline run then serves nothing more.
  bool HandOffPending() const { return hasHandoff_; }
  // Only while running inline: what is buffered is the start of a request and not yet all of
  // it. Once the handler returned, the connection waits for the rest in the poller with no
  // task: an arrival of input that wake admits runs the inline check (and the handler) again,
  // and once deadline passed with no more of it (wall clock; zero: never; moved by arrivals
  // when wake.progressNs is set) the handler is started on a task, to answer that it came too
  // late. A close by the peer ends the wait.
  void WaitForRest(base::Time deadline, RestWake wake = {});
  // Only while running inline: the handler served its share of the poller's time. Once it
  // returned, the rest of the buffered input is served on the poller again after the other
  // events at hand (not on a task), so one connection with many requests queued does not keep
  // the others waiting.
  void YieldTurn() {
    if (RunningInline()) yield_ = true;
  }
  // The deadline of the last WaitForRest, once: the handler called again takes it to go on
  // with the same limit (zero when there is none).
  base::Time TakeRestDeadline();
  // True when a wait for the rest of a request passed its deadline (unix nanoseconds) with no
  // handler running: the event loop's sweep then starts the handler (onRequest).
  bool restExpired(int64_t nowUnixNano);
  // The connection waits for its next request with no handler: the event loop closes it when
  // no input arrived by then (steady clock; zero: never). New input clears it.
  void SetIdleDeadline(std::chrono::steady_clock::time_point t);
  // True when an idle deadline passed with nothing buffered and no handler running.
  bool idleExpired(std::chrono::steady_clock::time_point now);

  // Entry points of the package.
  void onConnect();
  // The deferred rest of a turn that YieldTurn ended: served on the poller thread again.
  void resumeTurn();
  // Has poll (the connection's poller, see pollHeld) serve a turn of the connection, counted in
  // turnsPending_, on its own thread, after the other events at hand (see resumeTurn); from
  // any thread. The poller lives as long as the process; a connection closed meanwhile makes
  // the turn do nothing.
  void deferTurn(const std::shared_ptr<connection>& self, Poll* poll);
  // The connection's poller, read by the thread that holds the processing key: only that
  // thread closes the connection, so the operator cannot be freed meanwhile (and no lock is
  // taken: the thread may be in the poller's dispatch of the connection, which a close from
  // another thread waits out under opMu_).
  Poll* pollHeld() const;
  // After the key was let go with a turn counted in turnsPending_: defers it, and closes the
  // connection when a close came meanwhile.
  void deferTurnLetGo(const std::shared_ptr<connection>& self, Poll* poll);
  // The end of a run on a task (a handler task's, or an inline run's): lets the processing key
  // go, and defers a turn for the input still buffered then (true; see the definition).
  bool letGoFromTask(const std::shared_ptr<connection>& self);
  // True when a waiting reader must be woken instead of a task being started.
  bool onRequest(bool fromPoller = false);
  base::Error onHup(Poll& p);
  // Poller side: the peer's input ended with no hang-up (FDOperator::OnReadEnd). True when a
  // handler holds the connection or a turn of it is pending: that answers, and the connection
  // closes once it let go.
  bool onReadEnd();
  bool isIdle();

  // Inspection for tests.
  int bookSize() const { return bookSize_; }
  int maxSize() const { return maxSize_; }
  FDOperator* fdOperator() const { return operator_; }
  UnsafeLinkBuffer& inputBuffer() { return input_; }
  UnsafeLinkBuffer& outputBuffer() { return output_; }
  int readWaiters() { return readTrigger_.waiters(); }
  // Sends of output made so far by the writer's side (not the poller's).
  int sends() const { return sends_; }
  int writeWaiters() { return writeTrigger_.waiters(); }

 private:
  // Running inline within the poller's dispatch of this connection (not on a handler task):
  // the poller fills the input only after the handler returned.
  bool inlineInDispatch() const;
  // Reading and writing. Waits until n bytes are buffered; with them here already (every read
  // of a whole request) it costs a test.
  base::Error waitRead(int n) { return input_.Len() >= n ? base::Error() : waitReadMore(n); }
  base::Error waitReadMore(int n);
  // progressMoves: each arrival of input restarts the time-out (a read time-out, which bounds
  // the peer's silence); otherwise it is a deadline's rest.
  base::Error waitReadWithTimeout(int n, std::chrono::nanoseconds timeout, bool progressMoves);
  base::Error closedReadError();
  base::Error flush();
  base::Error waitFlush();
  // Ends the poller's part in the output for good and waits out a send that is running.
  void stopOutput();
  void triggerRead(base::Error err) { readTrigger_.put(std::move(err)); }
  void triggerWrite(base::Error err) { writeTrigger_.put(std::move(err)); }
  void rw2r();
  // Reading again after a pause for unconsumed input, once it is below inputResumeSize or a
  // reader waits for more; left to the writer's end when a send is running.
  void resumeInput();
  // Poller side: whether to stop reading for now (sets inputPaused_).
  bool pauseInput();
  // Poller side, waiting for the rest of a request: whether the input now buffered (length
  // bytes) wakes its handler (see RestWake).
  bool restWakes(int64_t length);
  std::string remoteText();

  // Poller callbacks.
  int inputs(std::span<std::span<char>> bs);
  base::Error inputAck(int n);
  int outputs(std::span<std::string_view> bs);
  base::Error outputAck(int n);
  // Poller side, inline serving: reads on while the last read filled its space; the buffered
  // length afterwards.
  int64_t readRest(int64_t length, int n);

  // Life.
  void initNetFD(std::shared_ptr<Conn> conn);
  base::Error initFDOperator();
  base::Error onPrepare(const options* opts);
  base::Error registerFD();
  bool onProcess(std::shared_ptr<const OnConnect> c, const OnRequest* r,
                 bool fromPoller = false);
  // onProcess with the processing key held already.
  void processHeld(std::shared_ptr<const OnConnect> c, const OnRequest* r, bool fromPoller,
                   const std::shared_ptr<connection>& self);
  void handleInline(const OnRequest& r, const std::shared_ptr<connection>& self);
  // The owner's reference, or null once the last owner is gone.
  std::shared_ptr<connection> selfOrNull();
  // On the poller thread, output the socket cannot take now is not waited for: it is sent by
  // a task once the inline handler returned, within the write time-out.
  base::Error flushInline();
  // On a thread running a handler inline whose output is past kInlineBacklogMax: waits for the
  // socket itself, the poller's role passed on first, within the write time-out, so that a
  // peer that does not read holds neither the poller nor memory without bound.
  base::Error sendInlineBlocking();
  // One send of what the output holds (under the flushing key); a full socket is no error.
  base::Error sendOnce();
  // On the poller thread, a Flush with more input buffered (the next pipelined request) leaves
  // the output for one send when the handler returns, which sendHeld makes, when all of it is
  // in the buffer's own memory and there is little of it.
  bool holdOutput();
  void sendHeld();
  void handleTask(std::shared_ptr<const OnConnect> c, std::shared_ptr<const OnRequest> r);
  void onDisconnect();
  // After a handler let go of the processing key: whether the connection is to close now (it
  // closed, or its peer's input ended, meanwhile), the key taken again for closeLetGo.
  bool closeOnLetGo();
  // Closes with the processing key held, as a hang-up when nothing closed it before.
  void closeLetGo();
  base::Error onClose();
  base::Error closeCallback(bool needLock, bool needDetach);
  base::Error finalize();
  void closeBuffer();
  bool hasCallbacks();
  base::Context ctx();
  void setCtx(base::Context c);

  // What every request touches comes first, line by line (the class is aligned to a cache
  // line): with many connections open, a keep-alive request then brings in a few neighbouring
  // lines of its connection. First line, after the bases: the poller's read path.
  int fd_ = -1;  // netfd_->fd, which never changes once set
  int maxSize_;
  int bookSize_;
  // Size of the poller's last input space (poller thread only).
  int lastBook_ = 0;
  // Bytes of the poller's last send offer (poller thread only).
  int64_t lastOffer_ = 0;
  std::atomic<int32_t> state_{connStateNone};
  std::atomic<bool> idleWait_{false};
  // Set once the poller may no longer touch the output (a failed wait for it to drain).
  std::atomic<bool> outputStopped_{false};
  std::atomic<bool> callbacksRan_{false};
  // The poller stopped reading: too much input is unconsumed (see inputPauseSize).
  std::atomic<bool> inputPaused_{false};
  // What the latest runs of the connection's handlers were (see NoteRun).
  static constexpr uint8_t kNoRun = 0, kRanFast = 1, kOneSlow = 2, kRanSlow = 3;
  std::atomic<uint8_t> runs_{kNoRun};
  bool hasHandoff_ = false;  // handoff_ is set (poller thread only)
  bool restWait_ = false;    // WaitForRest was called in this inline run (poller thread only)
  bool yield_ = false;       // YieldTurn was called in this inline run (poller thread only)
  bool held_ = false;        // a Flush of this inline run left its output unsent (poller thread)
  // Waiting for the rest of a request with no handler (see WaitForRest): new input runs the
  // inline check even though input was buffered already.
  std::atomic<bool> waitingRest_{false};
  // The peer shut its sending side: reads end once the input is used up; a handler that held
  // the connection then answers, and the connection closes when it lets go.
  std::atomic<bool> inputEnded_{false};
  // Bytes of input the poller's side has received (under the dispatch right, one writer at a
  // time): a handler task tells by it whether input came during a handler's run.
  std::atomic<int64_t> received_{0};
  // Deferred turns not yet settled (YieldTurn, or a run on a task that let go with input
  // buffered), which serve the input though no handler holds the connection: counted by the
  // deferrer before it lets go of the key, settled by a resume once that tried the key (see
  // initFDOperator). turnsAsked_: those whose resume was asked of the poller.
  std::atomic<int32_t> turnsPending_{0};
  std::atomic<int32_t> turnsAsked_{0};
  FDOperator* operator_ = nullptr;
  // Second line: request dispatch and the read side's time-outs.
  locker locker_;
  // The request callback for the poller's path, which takes no lock: every callback ever set
  // stays in onRequestKept_ (under closeMu_) for the connection's life.
  std::atomic<const OnRequest*> onRequestRaw_{nullptr};
  std::atomic<int64_t> idleDeadline_{0};
  std::atomic<int64_t> restDeadline_{0};  // unix nanoseconds, 0: none
  std::atomic<int64_t> waitReadSize_{0};
  // Steady-clock time of the latest input that was too little for a waiting reader.
  std::atomic<int64_t> lastArrival_{0};
  std::atomic<int64_t> readTimeout_{0};
  std::atomic<int64_t> readDeadline_{0};
  // Published by the writer before it hands the output to the poller, and read by the poller
  // before it touches the output: orders the two threads' accesses for the memory model (the
  // epoll call between them is invisible to it).
  std::atomic<uint64_t> outputHandoff_{0};
  // Third line: the inline serving path.
  std::atomic<int64_t> writeTimeout_{0};
  std::atomic<int64_t> writeDeadline_{0};
  base::Context ctx_;
  InlineReady inlineReady_;
  // The buffers, each starting a line.
  alignas(64) UnsafeLinkBuffer input_;
  alignas(64) UnsafeLinkBuffer output_;

  // The rest: set-up, callbacks, waits and closing.
  // The wait for the rest of a request (poller thread only): what wakes it, the input its
  // handler saw, and where the run after the last delimiter in it starts.
  RestWake restWake_;
  int restSeen_ = 0;
  int restRunStart_ = 0;
  int sends_ = 0;  // under the flushing key
  std::function<void()> handoff_;
  std::shared_ptr<netFD> netfd_;
  std::mutex ctxMu_;
  base::AtomicSharedPtr<const OnConnect> onConnectCallback_;
  base::AtomicSharedPtr<const OnDisconnect> onDisconnectCallback_;
  base::AtomicSharedPtr<const OnRequest> onRequestCallback_;
  std::vector<std::shared_ptr<const OnRequest>> onRequestKept_;
  std::mutex closeMu_;
  std::vector<CloseCallback> closeCallbacks_;
  // Guards operator_ between Release and the finalizer, which gives the operator back.
  std::mutex opMu_;
  trigger readTrigger_;
  trigger writeTrigger_;
};

// A connection over conn set up with opts (may be null): the error of init, or the connection.
base::Result<std::shared_ptr<connection>> newConnection(std::shared_ptr<Conn> conn,
                                                        const options* opts);

}  // namespace ioloom
