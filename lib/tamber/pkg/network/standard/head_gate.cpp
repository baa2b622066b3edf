#include "lib/tamber/pkg/network/standard/head_gate.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::network::standard {

namespace {

int64_t nowNanos() { return base::Now().UnixNano(); }

// How often the deadlines are looked at.
constexpr int kSweepMs = 100;

}  // namespace

headGate::headGate(base::Duration silentTimeout, base::Duration headTimeout, Ready ready,
                   Wants wants, base::Duration bodyTimeout)
    : silentTimeout_(std::max<int64_t>(silentTimeout.Nanoseconds(), 0)),
      headTimeout_(std::max<int64_t>(headTimeout.Nanoseconds(), 0)),
      ready_(std::move(ready)),
      wants_(std::move(wants)),
      bodyTimeout_(std::max<int64_t>(bodyTimeout.Nanoseconds(), 0)) {}

headGate::~headGate() { Close(); }

base::Error headGate::Open() {
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) return base::MakeError<OpError>("epoll_create1", errno);
  wakefd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakefd_ < 0) return base::MakeError<OpError>("eventfd", errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakefd_;
  (void)::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
  return thread_.Start([this] { run(); }, {.name = "tamber-heads"});
}

void headGate::Add(std::shared_ptr<Conn> conn, Proceed proceed, Awaits awaits) {
  const int fd = conn->SocketFd();
  const int64_t now = nowNanos();
  entry e{std::move(conn), std::move(proceed), silentTimeout_ > 0 ? now + silentTimeout_ : 0,
          false, awaits, false};
  add(fd, std::move(e));
}

void headGate::AwaitHandshake(std::shared_ptr<Conn> conn, Proceed proceed, base::Time deadline) {
  const int fd = conn->SocketFd();
  entry e{std::move(conn), std::move(proceed), deadline.IsZero() ? 0 : deadline.UnixNano(), true,
          Awaits::kHandshakeRest, false};
  add(fd, std::move(e));
}

void headGate::Park(std::shared_ptr<Conn> conn, Proceed proceed, base::Duration idle) {
  const int fd = conn->SocketFd();
  const int64_t now = nowNanos();
  const int64_t limit = idle.Nanoseconds();
  entry e{std::move(conn), std::move(proceed), limit > 0 ? now + limit : 0, false,
          Awaits::kFirstRequest, true};
  // A part of the next head already here: its deadline runs from now.
  if (e.conn->Len() > 0) sawBytes(e, now);
  add(fd, std::move(e));
}

void headGate::Drain(std::shared_ptr<Conn> conn, Proceed proceed, base::Duration writeTimeout) {
  const int fd = conn->SocketFd();
  const int64_t limit = std::max<int64_t>(writeTimeout.Nanoseconds(), 0);
  entry e{std::move(conn), std::move(proceed), limit > 0 ? nowNanos() + limit : 0, true,
          Awaits::kFirstRequest, false};
  e.writeTimeout = limit;
  e.draining = true;
  add(fd, std::move(e));
}

void headGate::add(int fd, entry e) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) {
      (void)e.conn->Close();
      return;
    }
    auto& held = held_[fd] = std::move(e);
    epoll_event ev{};
    // Edge-triggered: peeking takes nothing, so only new input is reported again. Input that
    // is waiting already is reported once at the start.
    ev.events = held.draining ? EPOLLOUT | EPOLLET : EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0) return;
    e = std::move(held);
    held_.erase(fd);
  }
  // The descriptor cannot be watched: its thread takes it as it is.
  e.proceed({});
}

size_t headGate::Held() {
  std::lock_guard<std::mutex> lock(mu_);
  return held_.size() + handing_;
}

void headGate::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  if (wakefd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wakefd_, &one, sizeof one);
  }
  thread_.Join();
  std::unordered_map<int, entry> rest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    rest.swap(held_);
  }
  for (auto& [fd, e] : rest) (void)e.conn->Close();
  if (epfd_ >= 0) ::close(epfd_);
  if (wakefd_ >= 0) ::close(wakefd_);
  epfd_ = wakefd_ = -1;
}

void headGate::sawBytes(entry& e, int64_t now) {
  if (e.sawBytes) return;
  e.sawBytes = true;
  // One deadline for the whole head, from its first bytes; a kept-alive connection's idle
  // limit ends there.
  if (e.idle) {
    e.deadline = headTimeout_ > 0 ? now + headTimeout_ : 0;
  } else if (headTimeout_ > 0 && (e.deadline == 0 || now + headTimeout_ < e.deadline)) {
    e.deadline = now + headTimeout_;
  }
}

bool headGate::helloReady(entry& e, uint32_t events, int64_t now) {
  // The bytes stay in the socket (the handshake reads them): they are only looked at.
  const int fd = e.conn->SocketFd();
  uint8_t header[5];
  ssize_t r = ::recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  if (r < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  if (r == 0 || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) return true;
  sawBytes(e, now);
  if (r < static_cast<ssize_t>(sizeof header)) return false;
  // Not a handshake record (plain HTTP, say): the serving thread answers it at once.
  if (header[0] != 0x16) return true;
  const int want = static_cast<int>(sizeof header) + (header[3] << 8 | header[4]);
  if (want > kMaxHelloRecord) return true;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) return true;
  return queued >= want;
}

bool headGate::ready(entry& e, uint32_t events, int64_t now) {
  if (e.draining) return drained(e, now);
  // The next step of a handshake takes what arrived (or reports the close).
  if (e.awaits == Awaits::kHandshakeRest) return true;
  if (e.awaits == Awaits::kClientHello) return helloReady(e, events, now);
  // What arrived is taken into the connection's own buffer: a peer whose socket buffer would
  // fill with a trickled head could otherwise send no more.
  for (;;) {
    bool ended = false;
    const int n = e.conn->FillAvailable(e.limit, &ended);
    if (ended || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) return true;
    if (n == 0) return false;
    sawBytes(e, now);
    auto first = e.conn->Peek(std::min(n, kPeekLimit));
    if (!first.ok()) return true;
    if (!ready_(*first)) return n >= kPeekLimit;
    const int limit = e.limit;
    if (bodyReady(e, *first, n, now)) return true;
    // The socket may hold more than the buffer took: edge-triggered, it is reported no more.
    if (e.limit == limit || n < limit) return false;
  }
}

bool headGate::drained(entry& e, int64_t now) {
  bool progressed = false;
  Conn::SendState st = e.conn->SendPending(kSendTurn, &progressed);
  if (st == Conn::SendState::kDone || st == Conn::SendState::kFailed) return true;
  // The write time-out runs from the last bytes the peer took.
  if (progressed && e.writeTimeout > 0) e.deadline = now + e.writeTimeout;
  if (st == Conn::SendState::kMore) {
    // A peer that reads fast gets its next turn after the others: registered again, the
    // socket (still writable) is reported once more.
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLET;
    ev.data.fd = e.conn->SocketFd();
    if (::epoll_ctl(epfd_, EPOLL_CTL_MOD, ev.data.fd, &ev) != 0) return true;
  }
  return false;
}

bool headGate::bodyReady(entry& e, std::string_view first, int n, int64_t now) {
  if (!wants_) return true;
  const int64_t want = wants_(first);
  if (want <= n) return true;
  // The body's bytes are taken up to what the request wants; its wait lasts as long as they
  // keep coming within the body time-out.
  e.limit = static_cast<int>(std::min<int64_t>(want, std::numeric_limits<int>::max()));
  if (n > e.bodySeen) {
    e.bodySeen = n;
    e.deadline = bodyTimeout_ > 0 ? now + bodyTimeout_ : 0;
  }
  return false;
}

bool headGate::release(int fd, entry* e) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_.find(fd);
  if (it == held_.end()) return false;
  (void)::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
  *e = std::move(it->second);
  held_.erase(it);
  ++handing_;
  return true;
}

void headGate::handOn(Proceed& proceed, base::Time deadline) {
  proceed(deadline);
  std::lock_guard<std::mutex> lock(mu_);
  --handing_;
}

void headGate::run() {
  std::vector<epoll_event> events(256);
  int64_t lastSweep = nowNanos();
  for (;;) {
    int n = ::epoll_wait(epfd_, events.data(), static_cast<int>(events.size()), kSweepMs);
    if (n < 0 && errno != EINTR) {
      common::tlog::SystemLogger().Errorf(
          "head gate: %s", base::Error(base::MakeError<OpError>("epoll_wait", errno)).Message());
      n = 0;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
    }
    const int64_t now = nowNanos();
    std::vector<std::pair<Proceed, base::Time>> start;
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      if (fd == wakefd_) continue;
      bool go;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = held_.find(fd);
        if (it == held_.end()) continue;
        go = ready(it->second, events[static_cast<size_t>(i)].events, now);
      }
      if (!go) continue;
      entry e;
      if (release(fd, &e)) start.emplace_back(std::move(e.proceed), base::Time());
    }
    if (now - lastSweep >= int64_t{kSweepMs} * 1'000'000) {
      lastSweep = now;
      std::vector<int> late;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [fd, e] : held_) {
          if (e.deadline != 0 && now >= e.deadline) late.push_back(fd);
        }
      }
      for (int fd : late) {
        entry e;
        if (release(fd, &e)) {
          start.emplace_back(std::move(e.proceed), base::Time::UnixNano(e.deadline));
        }
      }
    }
    for (auto& [proceed, deadline] : start) handOn(proceed, deadline);
  }
}

}  // namespace tamber::pkg::network::standard
