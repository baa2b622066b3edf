#include "lib/tamber/pkg/network/ioloom/conn.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "lib/base/io.h"
#include "lib/base/tick_meter.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/poll.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/network/ioloom/transport.h"
#include "lib/tamber/pkg/protocol/http1/req/body_wait.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"

namespace tamber::pkg::network::ioloom {

namespace {

// A time no earlier than steady_clock::now(), read from the coarse monotonic clock (same
// origin, lagging by at most its resolution), which costs a fraction of the precise one: an
// idle deadline is set for every request and needs no better than a clock tick.
std::chrono::steady_clock::time_point coarseNowNotBefore() {
  static const int64_t tick = [] {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return int64_t{-1};
    return static_cast<int64_t>(res.tv_sec) * 1'000'000'000 + res.tv_nsec;
  }();
  timespec ts{};
  if (tick < 0 || clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
    return std::chrono::steady_clock::now();
  }
  return std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec + tick));
}

bool isErrno(const base::Error& err, int no) {
  bool found = false;
  base::detail::WalkErrors(err, [&](const base::Error& e) {
    if (auto* n = dynamic_cast<const ::ioloom::Errno*>(e.get())) found = n->no() == no;
    if (auto* x = dynamic_cast<const ::ioloom::exception*>(e.get())) found = x->no() == no;
    return found;
  });
  return found;
}

}  // namespace

base::Error mapReadError(const base::Error& err) {
  if (err && base::Is(err, ::ioloom::ErrEOF())) {
    return base::ErrEOF;
  }
  if (err && base::Is(err, ::ioloom::ErrReadTimeout())) return common::errors::ErrTimeout;
  if (err && base::Is(err, ::ioloom::ErrInlineNeedsInput())) return common::errors::ErrMovesToTask;
  return err;
}

base::Result<std::string_view> Conn::Peek(int n) {
  auto r = c_->Peek(n);
  if (!r.ok()) return mapReadError(r.err());
  return r;
}

base::Result<std::string_view> Conn::ReadBinary(int n) {
  auto r = c_->Next(n);
  if (!r.ok()) return mapReadError(r.err());
  return r;
}

base::Result<uint8_t> Conn::ReadByte() {
  auto r = c_->ReadByte();
  if (!r.ok()) return mapReadError(r.err());
  return r;
}

base::IoResult Conn::WriteBinary(std::string_view b) {
  auto r = c_->WriteBinary(b);
  if (!r.ok()) return {0, r.err()};
  return {static_cast<size_t>(*r), nullptr};
}

std::shared_ptr<const network::Addr> Conn::LocalAddr() {
  return std::make_shared<addr>(c_->LocalAddr());
}

std::shared_ptr<const network::Addr> Conn::RemoteAddr() {
  return std::make_shared<addr>(c_->RemoteAddr());
}

base::IoResult Conn::Read(char* p, size_t n) {
  ::ioloom::IoResult r = c_->Read(p, static_cast<int>(n));
  return {static_cast<size_t>(r.n), mapReadError(r.err)};
}

base::IoResult Conn::Write(const char* p, size_t n) {
  ::ioloom::IoResult r = c_->Write(p, static_cast<int>(n));
  return {static_cast<size_t>(r.n), r.err};
}

void Conn::SetIdleWait(bool waiting) {
  if (ic_ != nullptr) ic_->SetIdleWait(waiting);
}

bool Conn::NextRequestReady() {
  if (ic_ == nullptr || !ic_->InlineEnabled()) return true;
  if (!ic_->RunningInline()) {
    // On a task, while the connection's handlers run slow, its next request is waited for a
    // moment: one that comes at once is served here, not handed to another task.
    if (ic_->Len() == 0 && !(pace_ != nullptr && ic_->RanSlow() && ic_->AwaitInput(kSlowLinger))) {
      return false;
    }
    // A next head that is all here is served on this task; one that is not goes back to the
    // inline check, which waits for its rest in the poller instead of on this task.
    return headBuffered(*ic_);
  }
  if (ic_->Len() == 0) return false;
  // Output left for a task to send: the next request is served after it, on that task. Once a
  // handler of the poller's batch ran long, the next request goes to a task too, so that the
  // batch's other connections are not held up behind this one.
  return !ic_->HandOffPending() && !::ioloom::BatchHandsOn() && !ic_->RanSlow();
}

void Conn::ParkIdle(base::Duration d) {
  if (ic_ == nullptr) return;
  if (d.Nanoseconds() <= 0) {
    ic_->SetIdleDeadline({});
    return;
  }
  ic_->SetIdleDeadline(coarseNowNotBefore() + std::chrono::nanoseconds(d.Nanoseconds()));
}

namespace {

// A wrapper that keeps its poller connection alive, for work handed to a task.
class ownedConn : public Conn {
 public:
  ownedConn(std::shared_ptr<::ioloom::connection> c, HandlerPace* pace)
      : Conn(*c, pace), keep_(std::move(c)) {}

 private:
  std::shared_ptr<::ioloom::connection> keep_;
};

}  // namespace

void Conn::RunBlocking(std::function<void(std::shared_ptr<network::Conn>)> f) {
  if (ic_ == nullptr) return;
  auto owned = std::make_shared<ownedConn>(ic_->shared_from_this(), pace_);
  ic_->HandOff([owned, f = std::move(f)] { f(owned); });
}

void Conn::WaitForBody(base::Duration readTimeout, int64_t total) {
  if (ic_ == nullptr) return;
  const int64_t ns = readTimeout.Nanoseconds();
  base::Time deadline = ns > 0 ? base::Now().Add(readTimeout) : base::Time();
  ic_->WaitForRest(deadline, {.maxLen = static_cast<int>(total - 1), .progressNs = ns > 0 ? ns : 0});
}

// While requests are served on the poller, no handler of the poller's batch ran long and its
// handlers ran fast lately. A handler that runs long there all the same (the first after fast
// ones) hands the poller's role on past its inline budget.
bool Conn::HandlersOnPoller() {
  return ic_ != nullptr && ic_->InlineEnabled() &&
         (pace_ == nullptr || !OffPoller(*ic_, *pace_));
}

void Conn::HandlerRan(int64_t start, int64_t end) {
  if (pace_ == nullptr) return;
  // The common case, a fast run while none ran long lately: no conversion, no clock.
  if (end - start < pace_->BatchRunTicks() && !pace_->RanLong()) {
    if (ic_ != nullptr) ic_->NoteRun(false);
    return;
  }
  const base::TickMeter& meter = base::TickMeter::Get();
  const std::chrono::nanoseconds took(meter.Nanos(end - start));
  const bool slow = took >= HandlerPace::kBatchRun;
  if (slow) ::ioloom::HandBatchOn();
  if (ic_ != nullptr) ic_->NoteRun(slow);
  pace_->Ran(took, std::chrono::nanoseconds(meter.Nanos(end)));
}

bool headBuffered(::ioloom::Connection& conn) {
  const int n = conn.Len();
  // More than a head may hold: the parser judges it (and refuses it) on the task.
  if (n > protocol::http1::req::kMaxRequestHeadSize) return true;
  auto p = conn.Peek(n);
  if (!p.ok()) return true;
  std::string_view b = *p;
  return b.find("\n\r\n") != std::string_view::npos || b.find("\n\n") != std::string_view::npos;
}

bool requestBuffered(::ioloom::Connection& conn, int64_t maxBody) {
  const int64_t n = conn.Len();
  auto p = conn.Peek(static_cast<int>(std::min<int64_t>(n, protocol::http1::req::kMaxRequestHeadSize + 1)));
  if (!p.ok()) return false;
  const int64_t want = protocol::http1::req::BufferedWants(*p, {maxBody, protocol::http1::req::kBodyWaitOnPoller});
  return want != protocol::http1::req::kHeadPending && want <= n;
}

bool InlineReady(::ioloom::Connection& conn) {
  // Any input: the serve loop's own parser judges it on the poller thread; a head that is not
  // all here waits for its rest in the poller, a body that is not goes on in a task.
  return conn.Len() > 0;
}

base::Error Conn::ToTamberError(const base::Error& err) {
  if (base::Is(err, ::ioloom::ErrConnClosed()) || isErrno(err, EPIPE)) {
    return common::errors::ErrConnectionClosed;
  }
  if (base::Is(err, ::ioloom::ErrReadTimeout())) return common::errors::ErrTimeout;
  return err;
}

bool Conn::HandleSpecificError(const base::Error& err, const std::string& rip) {
  if (!base::Is(err, ::ioloom::ErrConnClosed()) && !isErrno(err, EPIPE) &&
      !isErrno(err, ECONNRESET)) {
    return false;
  }
  if (base::Is(err, ::ioloom::ErrFlushFailed())) return true;
  common::tlog::SystemLogger().Debugf("Ioloom error=%s, remoteAddr=%s", err.Message(), rip);
  return true;
}

}  // namespace tamber::pkg::network::ioloom
