#include "lib/ioloom/eventloop.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"
#include "lib/ioloom/poll.h"
#include "lib/ioloom/poll_manager.h"

namespace ioloom {

Option WithOnPrepare(OnPrepare f) {
  return [f = std::move(f)](options& o) { o.onPrepare = f; };
}
Option WithOnConnect(OnConnect f) {
  return [f = std::move(f)](options& o) { o.onConnect = f; };
}
Option WithOnDisconnect(OnDisconnect f) {
  return [f = std::move(f)](options& o) { o.onDisconnect = f; };
}
Option WithIdleTimeout(base::Duration d) {
  return [d](options& o) { o.idleTimeout = d; };
}
Option WithReadTimeout(base::Duration d) {
  return [d](options& o) { o.readTimeout = d; };
}
Option WithWriteTimeout(base::Duration d) {
  return [d](options& o) { o.writeTimeout = d; };
}

Option WithInlineRequests(InlineReady ready) {
  return [ready = std::move(ready)](options& o) { o.inlineReady = ready; };
}

// The stop signal of the idle sweeper.
struct sweepStop {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};

bool isOutOfFdErr(const base::Error& err) {
  int no = ErrnoOf(err);
  return no == EMFILE || no == ENFILE;
}

namespace {

class eventLoop : public EventLoop, public std::enable_shared_from_this<eventLoop> {
 public:
  explicit eventLoop(std::shared_ptr<const options> opts) : opts_(std::move(opts)) {}

  base::Error Serve(std::shared_ptr<NetListener> ln) override {
    auto [converted, cerr] = ConvertListener(std::move(ln));
    if (cerr) return cerr;
    std::weak_ptr<eventLoop> weak = weak_from_this();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Shut down before it served: nothing to serve.
      if (shut_) {
        (void)converted->Close();
        return nullptr;
      }
      svr_ = std::make_shared<server>(converted, opts_, [weak](base::Error e) {
        if (auto self = weak.lock()) self->quit(std::move(e));
      });
      (void)svr_->Run();
    }
    base::Error err;
    {
      std::unique_lock<std::mutex> lock(stopMu_);
      stopCv_.wait(lock, [&] { return stopped_; });
      err = stop_;
    }
    // Ended by a failure, not by Shutdown: the connections are closed at once, so that none
    // is served once the caller, told that the loop ended, goes away.
    if (err) {
      std::shared_ptr<server> svr;
      {
        std::lock_guard<std::mutex> lock(mu_);
        svr = std::exchange(svr_, nullptr);
      }
      if (svr) {
        auto [ctx, cancel] = base::WithDeadline(base::Background(), std::chrono::steady_clock::now());
        (void)svr->Close(ctx);
        cancel();
      }
    }
    return err;
  }

  base::Error Shutdown(const base::Context& ctx) override {
    std::shared_ptr<server> svr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      svr = std::exchange(svr_, nullptr);
      shut_ = true;
    }
    quit(nullptr);
    if (!svr) return nullptr;
    return svr->Close(ctx);
  }

 private:
  void quit(base::Error err) {
    std::lock_guard<std::mutex> lock(stopMu_);
    if (stopped_) return;
    stopped_ = true;
    stop_ = std::move(err);
    stopCv_.notify_all();
  }

  std::shared_ptr<const options> opts_;
  std::mutex mu_;
  std::shared_ptr<server> svr_;
  bool shut_ = false;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopped_ = false;
  base::Error stop_;
};

}  // namespace

base::Result<std::shared_ptr<EventLoop>> NewEventLoop(OnRequest onRequest,
                                                      std::vector<Option> opts) {
  auto o = std::make_shared<options>();
  if (onRequest) o->onRequest = std::make_shared<const OnRequest>(std::move(onRequest));
  for (auto& opt : opts) {
    if (opt) opt(*o);
  }
  return std::shared_ptr<EventLoop>(std::make_shared<eventLoop>(o));
}

// ---- server ----

server::server(std::shared_ptr<Listener> ln, std::shared_ptr<const options> opts,
               std::function<void(base::Error)> onQuit)
    : ln_(std::move(ln)), opts_(std::move(opts)), onQuit_(std::move(onQuit)) {}

base::Error server::Run() {
  auto p = pollmanager().Pick();
  if (!p.ok()) {
    onQuit_(p.err());
    return p.err();
  }
  std::weak_ptr<server> weak = weak_from_this();
  base::Error err;
  {
    std::lock_guard<std::mutex> lock(opMu_);
    // The operator comes from the poller's cache so that an event still in flight after Close
    // never reaches a freed record.
    operator_ = (*p)->Alloc();
    operator_->FD = ln_->Fd();
    operator_->OnRead = [this](Poll& poll) { return OnRead(poll); };
    operator_->OnHup = [weak](Poll& poll) -> base::Error {
      if (auto self = weak.lock()) return self->OnHup(poll);
      return nullptr;
    };
    err = operator_->Control(PollReadable);
  }
  if (err) {
    onQuit_(err);
    return err;
  }
  {
    // Connections with an idle deadline (parked between inline requests, or new and silent)
    // are closed by a sweep, which also starts the handlers of requests whose rest came too
    // late.
    auto stop = std::make_shared<sweepStop>();
    {
      std::lock_guard<std::mutex> lock(opMu_);
      sweepStop_ = stop;
    }
    std::weak_ptr<server> w = weak;
    (void)base::Go([w, stop] { sweepIdle(w, stop); }, {.name = "ioloom-idle"});
  }
  return nullptr;
}

void server::sweepIdle(std::weak_ptr<server> weak, std::shared_ptr<sweepStop> stop) {
  constexpr auto kPeriod = std::chrono::milliseconds(100);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(stop->mu);
      if (stop->cv.wait_for(lock, kPeriod, [&] { return stop->stopped; })) return;
    }
    std::shared_ptr<server> self = weak.lock();
    if (!self) return;
    auto now = std::chrono::steady_clock::now();
    const int64_t wall = base::Now().UnixNano();
    std::vector<std::shared_ptr<connection>> expired;
    std::vector<std::shared_ptr<connection>> late;
    {
      std::lock_guard<std::mutex> lock(self->connMu_);
      for (auto& [fd, c] : self->connections_) {
        if (c->idleExpired(now)) expired.push_back(c);
        if (c->restExpired(wall)) late.push_back(c);
      }
    }
    for (auto& c : expired) (void)c->Close();
    // A request whose rest did not come in time is answered by its handler, on a task.
    for (auto& c : late) (void)c->onRequest();
  }
}

size_t server::Connections() {
  std::lock_guard<std::mutex> lock(connMu_);
  return connections_.size();
}

base::Error server::detachListener() {
  std::lock_guard<std::mutex> lock(opMu_);
  if (closed_ || operator_ == nullptr) return nullptr;
  return operator_->Control(PollDetach);
}

base::Error server::detachForReaccept(bool* start) {
  std::lock_guard<std::mutex> lock(opMu_);
  *start = false;
  if (closed_ || operator_ == nullptr || reaccepting_) return nullptr;
  if (base::Error err = operator_->Control(PollDetach)) return err;
  reaccepting_ = true;
  *start = true;
  return nullptr;
}

base::Error server::OnRead(Poll&) {
  // A burst of connections is taken in one event, bounded so the connections already served
  // are not kept waiting; the level-triggered listener reports the rest in the next batch.
  // (One accept per batch let the last of a few hundred new connections wait for a second.)
  constexpr int kAcceptsPerEvent = 64;
  base::Result<std::shared_ptr<Conn>> c = std::shared_ptr<Conn>();
  for (int i = 0; i < kAcceptsPerEvent; ++i) {
    c = ln_->Accept();
    if (!c.ok() || !*c) break;
    onAccept(*c);
  }
  if (c.ok()) return nullptr;
  base::Error err = c.err();
  logger().Warnf("IOLOOM: accept conn failed: %v", err);
  if (isOutOfFdErr(err)) {
    bool start = false;
    if (base::Error derr = detachForReaccept(&start)) {
      logger().Warnf("IOLOOM: detach listener fd failed: %v", derr);
      return err;
    }
    // A dispatch of an event that came before the listener was taken off finds it off: the
    // re-accept task runs already (a second one would register the listener again twice, and
    // the second registration fails and ends the loop).
    if (!start) return err;
    std::shared_ptr<server> self = shared_from_this();
    if (base::Error gerr = base::Go([self] { self->reaccept(); }, {.name = "ioloom-reaccept"})) {
      // Without a thread nobody would accept again: the loop ends with the reason.
      onQuit_(gerr);
    }
    return err;
  }
  if (err.Message().find("closed") != std::string::npos) {
    (void)detachListener();
    onQuit_(err);
  }
  return err;
}

bool server::beginAccept() {
  std::lock_guard<std::mutex> lock(opMu_);
  if (closed_) return false;
  accepting_ = true;
  return true;
}

void server::endAccept() {
  std::lock_guard<std::mutex> lock(opMu_);
  accepting_ = false;
  acceptCv_.notify_all();
}

void server::reaccept() {
  size_t index = 0;
  for (;;) {
    if (index > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kReacceptWaitsMs[index]));
    // Close waits for an accept begun here, the connection's set-up with it: one set up after
    // Close looked at the table would be served after it returned.
    if (!beginAccept()) return;
    auto c = ln_->Accept();
    if (c.ok() && *c) {
      auto remote = (*c)->RemoteAddr();
      onAccept(*c);
      endAccept();
      logger().Infof("IOLOOM: re-accept conn success: %s", remote ? remote->String() : "");
      index = 0;
      continue;
    }
    endAccept();
    if (!c.ok()) {
      if (index + 1 < std::size(kReacceptWaitsMs)) ++index;
      logger().Warnf("IOLOOM: re-accept conn failed, err=[%s] and next retrytime=%dms",
                     c.err().Message(), kReacceptWaitsMs[index]);
      continue;
    }
    // Nothing pending: the poller accepts again. The detach count starts afresh, so a later
    // exhaustion takes the listener off the poller again.
    std::lock_guard<std::mutex> lock(opMu_);
    if (closed_) return;
    reaccepting_ = false;
    operator_->detached.store(0);
    if (base::Error err = operator_->Control(PollReadable)) onQuit_(err);
    return;
  }
}

void server::onAccept(std::shared_ptr<Conn> conn) {
  auto c = std::make_shared<connection>();
  (void)c->init(std::move(conn), opts_.get());
  if (!c->IsActive()) return;
  int fd = c->Fd();
  std::weak_ptr<server> weak = weak_from_this();
  std::weak_ptr<connection> wc = c;
  (void)c->AddCloseCallback([weak, fd, wc](Connection&) -> base::Error {
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->connMu_);
      auto it = self->connections_.find(fd);
      if (it != self->connections_.end() && it->second == wc.lock()) self->connections_.erase(it);
    }
    return nullptr;
  });
  {
    std::lock_guard<std::mutex> lock(connMu_);
    connections_[fd] = c;
  }
  // A close that ran before the entry existed could not remove it.
  if (!c->IsActive()) {
    std::lock_guard<std::mutex> lock(connMu_);
    auto it = connections_.find(fd);
    if (it != connections_.end() && it->second == c) connections_.erase(it);
  }
  c->onConnect();
}

base::Error server::OnHup(Poll&) {
  onQuit_(base::New("listener close"));
  return nullptr;
}

base::Error server::Close(const base::Context& ctx) {
  FDOperator* op = nullptr;
  {
    std::unique_lock<std::mutex> lock(opMu_);
    if (!closed_ && operator_ != nullptr) {
      op = std::exchange(operator_, nullptr);
      (void)op->Control(PollDetach);
    }
    closed_ = true;
    if (sweepStop_) {
      std::lock_guard<std::mutex> slock(sweepStop_->mu);
      sweepStop_->stopped = true;
      sweepStop_->cv.notify_all();
    }
    acceptCv_.wait(lock, [this] { return !accepting_; });
  }
  // Waits out the poller's dispatch of the listener, and the connections it accepts, outside
  // the lock: the dispatch takes it when descriptors run out (detachListener), and finds the
  // server closed then.
  if (op != nullptr) op->Free();
  (void)ln_->Close();
  for (;;) {
    std::vector<std::shared_ptr<connection>> conns;
    {
      std::lock_guard<std::mutex> lock(connMu_);
      conns.reserve(connections_.size());
      for (auto& [fd, c] : connections_) conns.push_back(c);
    }
    for (auto& c : conns) {
      if (c->isIdle()) (void)c->Close();
    }
    // A connection leaves the table once its close ran. The close of one found idle may not
    // run at once: a handler the poller started meanwhile holds the connection, and the close
    // is left to it, once it returned. Till then the connection counts as busy.
    const int active = static_cast<int>(Connections());
    if (active == 0) return nullptr;
    int wait = std::clamp(active, 50, 1000);
    if (ctx.WaitFor(std::chrono::milliseconds(wait))) {
      // The deadline passed: the connections still busy (a handler, or a peer that holds a
      // half-sent request) are closed too, so that every handler soon returns.
      for (auto& c : conns) (void)c->Close();
      return ctx.Err();
    }
  }
}

}  // namespace ioloom
