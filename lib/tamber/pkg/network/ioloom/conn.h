// Conn: a poller connection seen as a framework connection. A wrapper is made per hook call or
// request run and owns nothing; it is used by the one task that serves the connection, and
// Close may come from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/ioloom/connection.h"
#include "lib/ioloom/poll.h"
#include "lib/tamber/pkg/network/ioloom/handler_pace.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network::ioloom {

// A poller address as a framework address.
class addr : public network::Addr {
 public:
  explicit addr(std::shared_ptr<const ::ioloom::Addr> a) : a_(std::move(a)) {}
  std::string Network() const override { return a_ ? a_->Network() : ""; }
  std::string String() const override { return a_ ? a_->String() : ""; }

 private:
  std::shared_ptr<const ::ioloom::Addr> a_;
};

class Conn : public network::Conn,
             public network::SpecificErrorHandler,
             public network::IdleWaiter,
             public network::EventDriven,
             public network::SocketDescriptor {
 public:
  int SocketFd() override { return c_->Fd(); }
  // pace: the transport's record of its handlers' run times (null: handlers stay on the
  // poller however long they run); it outlives the wrapper.
  explicit Conn(::ioloom::Connection& c, HandlerPace* pace = nullptr)
      : c_(&c), ic_(c.Impl()), pace_(pace) {}

  // Reader: Peek, ReadBinary, ReadByte turn the poller's end of stream into base::ErrEOF.
  int Len() override { return c_->Len(); }
  base::Result<std::string_view> Peek(int n) override;
  // A view of the input valid until the next Release.
  base::Result<std::string_view> ReadBinary(int n) override;
  base::Result<uint8_t> ReadByte() override;
  base::Error Release() override { return c_->Release(); }
  base::Error Skip(int n) override { return c_->Skip(n); }
  // Writer
  base::Error Flush() override { return c_->Flush(); }
  base::Result<std::span<char>> Malloc(int n) override { return c_->Malloc(n); }
  base::IoResult WriteBinary(std::string_view b) override;
  // Conn
  base::Error Close() override { return c_->Close(); }
  std::shared_ptr<const network::Addr> LocalAddr() override;
  std::shared_ptr<const network::Addr> RemoteAddr() override;
  base::IoResult Read(char* p, size_t n) override;
  base::IoResult Write(const char* p, size_t n) override;
  base::Error SetDeadline(base::Time t) override { return c_->SetDeadline(t); }
  // An absolute limit for all following waits for input (a whole request head, say); the zero
  // time returns to the per-wait read time-out.
  base::Error SetReadDeadline(base::Time t) override { return c_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(base::Time t) override { return c_->SetWriteDeadline(t); }
  base::Error SetReadTimeout(base::Duration d) override { return c_->SetReadTimeout(d); }
  base::Error SetWriteTimeout(base::Duration d) override { return c_->SetWriteTimeout(d); }

  // Connection closed, broken pipe and reset are handled here: logged at debug level unless
  // raised while flushing to a gone peer. Others are left to the caller.
  bool HandleSpecificError(const base::Error& err, const std::string& rip) override;
  // The framework's errors for the poller's: closed/EPIPE -> ErrConnectionClosed, read
  // time-out -> ErrTimeout; others unchanged.
  base::Error ToTamberError(const base::Error& err);

  // While set and nothing is buffered, Shutdown closes the connection without waiting for it.
  void SetIdleWait(bool waiting) override;

  // EventDriven, active when the event loop serves whole requests inline; otherwise the
  // connection is served the blocking way.
  bool NextRequestReady() override;
  void ParkIdle(base::Duration d) override;
  bool OnPoller() override { return ic_ != nullptr && ic_->RunningInline(); }
  void RunBlocking(std::function<void(std::shared_ptr<network::Conn>)> f) override;
  void WaitForRest(base::Time deadline, int64_t maxLine, int64_t maxHead) override {
    if (ic_ != nullptr) {
      ic_->WaitForRest(deadline, {.delim = '\n', .maxRun = static_cast<int>(maxLine),
                                  .maxLen = static_cast<int>(maxHead)});
    }
  }
  void WaitForBody(base::Duration readTimeout, int64_t total) override;
  void YieldTurn() override {
    if (ic_ != nullptr) ic_->YieldTurn();
  }
  bool HandlersOnPoller() override;
  // A handler that ran past HandlerPace::kBatchRun on the poller thread counts towards handing
  // the rest of the poller's batch on to tasks (the second of a batch does); after two in a row its connection's next whole requests go to
  // tasks too (until one of its handlers ran shorter); every run counts for the transport's
  // pace.
  void HandlerRan(int64_t start, int64_t end) override;
  base::Time TakeRestDeadline() override {
    return ic_ != nullptr ? ic_->TakeRestDeadline() : base::Time();
  }

  StatefulConn* AsStateful() override { return nullptr; }
  IdleWaiter* AsIdleWaiter() override { return this; }
  EventDriven* AsEventDriven() override { return this; }
  SpecificErrorHandler* AsSpecificErrorHandler() override { return this; }

  ::ioloom::Connection& connection() { return *c_; }

 private:
  ::ioloom::Connection* c_;
  ::ioloom::connection* ic_;
  HandlerPace* pace_;
};

// How long a task that served a slow handler waits for the connection's next request before
// it leaves the connection to the poller: a thread held that long costs less than handing the
// next request to another task through the pool.
inline constexpr std::chrono::milliseconds kSlowLinger{10};

// Whether whole requests of conn are to be served on tasks now rather than on the poller
// thread: its own latest two handlers ran past HandlerPace::kBatchRun, two of the poller's
// batch at hand did while other events of the batch waited (they would wait behind it), or the
// transport's handlers ran long lately and conn's latest did not run short (a connection of
// fast requests, a health check say, stays on the poller: a task would only add its hand-off
// and its wait for a processor among the slow handlers). Where conn's requests are decided
// (its serving thread or the poller).
inline bool OffPoller(const ::ioloom::connection& conn, const HandlerPace& pace) {
  return conn.RanSlow() || ::ioloom::BatchHandsOn() || (pace.RanLong() && !conn.RanFast());
}

// The InlineReady check of the transport: whether conn has input buffered.
bool InlineReady(::ioloom::Connection& conn);
// Whether conn's buffered input holds a whole request for a task to take: its head and as
// much of its body as the poller would wait for (a body limit of 0: none). Only where nothing
// else reads conn.
bool requestBuffered(::ioloom::Connection& conn, int64_t maxBody);
// Whether conn's buffered input holds a whole request head (its blank line), or more than a
// head may hold. Only where nothing else reads conn.
bool headBuffered(::ioloom::Connection& conn);

// The poller's end of stream as the platform's (base::ErrEOF), its read time-out as the
// framework's (ErrTimeout) and a wait an inline handler cannot make as ErrMovesToTask; other
// errors unchanged.
base::Error mapReadError(const base::Error& err);

}  // namespace tamber::pkg::network::ioloom
