/*
 * Sends messages over pooled connections and decides when a pool is made, shared, grown and ended.
 * A write takes the writer's pool, or asks the manager for one, then borrows a connection, writes
 * once and puts it back or closes it. The manager finds pools by socket id and counts what it
 * hands out, so each successful GetPool needs one ReleasePool. Dials run outside the locks of both
 * classes, and the state is checked again afterwards. Where a writer calls the manager under its
 * own lock, the writer's lock comes first; the manager never calls a writer.
 */
#include "lib/metrics_core/writers/agent_writer.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/writers/unix_conn.h"

namespace metrics_core::writers {

const base::Error ErrWriterClosed = base::New("writer is closed");

namespace {

namespace logs = metrics_core::logs;
using Clock = std::chrono::steady_clock;

constexpr int kDialAttempts = 3;
// The raise of a pool's maximum when the configured step is no number (NaN, an infinity): a
// tenth of its ceiling.
constexpr double kDefaultAdjustStep = 0.1;

// Tries each address in order, up to three times; a missing socket file moves on at once.
base::Result<connpool::ConnPtr> ConnectAgent(const Dialer& dial, const std::string& network,
                                             const std::vector<std::string>& addrs) {
  base::Error last;
  for (const std::string& addr : addrs) {
    // Failures other than ENOENT are tried again at once, without a pause: one refusing address
    // costs three dials, two cost six.
    for (int attempt = 0; attempt < kDialAttempts; ++attempt) {
      base::Result<connpool::ConnPtr> conn = dial(network, addr);
      if (conn.ok()) {
        logs::Debug("using this socket: %s", addr);
        return conn;
      }
      last = conn.err();
      const DialError* de = base::As<DialError>(last);
      if (de != nullptr && de->errnum == ENOENT) {
        logs::Debug("didn't found the socket file %s", addr);
        break;
      }
    }
  }
  // Reached when addrs is empty: no dial ran, so there is no cause to wrap.
  if (!last) return base::New("metrics sdk can not get agent socket path: ");
  return base::Errorf("metrics sdk can not get agent socket path: %w", last);
}

// Keeps one shared pool per socket id. Dialling, releasing a pool and changing its maximum happen
// without mu_, so slow work on one pool does not stop the others.
class connPoolManager final : public ConnPoolManager {
 public:
  connPoolManager(int maxCap, int maxIdle, int initialCap, base::Duration adjustInterval,
                  int adjustThreshold, double adjustStep, Dialer dial)
      : maxCap_(maxCap),
        maxIdle_(maxIdle),
        initialCap_(initialCap < 1 ? 1 : initialCap),
        adjustInterval_(adjustInterval),
        adjustThreshold_(adjustThreshold),
        adjustStep_(std::isfinite(adjustStep) ? adjustStep : kDefaultAdjustStep),
        dial_(dial ? std::move(dial) : Dialer([](const std::string& network, const std::string& address) {
          return DialUnix(network, address);
        })) {}

  ~connPoolManager() override {
    {
      // The flag changes under stopMu_; otherwise the notify could fall between the monitor's test
      // of it and its wait, and the join would last until the next tick.
      std::lock_guard<std::mutex> lk(stopMu_);
      stopping_ = true;
    }
    stopCv_.notify_all();
    monitor_.Join();
  }

  void StartMonitor() {
    if (adjustThreshold_ < 0) {
      logs::Debug("adjust pool connections by interval disabled");
      return;
    }
    // Ticks come slightly faster than the adjust interval: 10 s gives 9.9 s. A period of zero or
    // less is refused below, since the loop would then run without waiting.
    auto period = std::chrono::nanoseconds(
        static_cast<int64_t>(static_cast<double>(adjustInterval_.Nanoseconds()) * 0.99));
    if (period.count() <= 0) {
      logs::Error("panic on monitorAndAdjustConns, err: %s", "non-positive interval for ticker");
      return;
    }
    // The task holds a bare this, so it does not keep the manager alive; the join in the
    // destructor keeps the pointer valid while the loop runs.
    base::Error err = monitor_.Start([this, period] { monitorLoop(period); },
                                     {.name = "metrics-pool-mon"});
    if (err) logs::Error("panic on monitorAndAdjustConns, err: %s", err.Message());
  }

  // Each success adds one reference, whether the pool was found, made here, or made by another
  // thread during the dial. A failed dial changes no table.
  base::Result<std::shared_ptr<connpool::Pool>> GetPool(socketConfig& cfg) override {
    const std::string id = cfg.Id();
    if (auto shared = share(id)) return shared;
    // A new pool dials its first connections: without the lock, so that a metrics agent slow
    // to accept holds up no other writer's pool.
    auto made = newPool(cfg);
    if (!made.ok()) return made.err();
    std::shared_ptr<connpool::Pool> existing;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Looked up again because two writers can both miss in share and both dial. The first one
      // here stores its pool; the second counts itself on that pool and drops its own.
      if (auto it = pools_.find(id); it != pools_.end()) {
        ++refs_[id];
        existing = it->second;
      } else {
        pools_[id] = *made;
        refs_[id] = 1;
        return *made;
      }
    }
    (*made)->Release();  // another writer's pool came first
    return existing;
  }

  // The pool of id with one more reference, or null when there is none.
  std::shared_ptr<connpool::Pool> share(const std::string& id) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = pools_.find(id);
    if (it == pools_.end()) return nullptr;
    ++refs_[id];
    return it->second;
  }

  base::Result<std::shared_ptr<connpool::Pool>> newPool(const socketConfig& cfg) {
    connpool::Config pc;
    pc.InitialCap = initialCap_;
    // The maximum starts at the initial size, not at maxCap_, and raise moves it up later. With an
    // initial size of 1 and maxCap 10, a new pool starts at 1.
    pc.MaxCap = initialCap_;
    pc.MaxIdle = maxIdle_;
    pc.IdleTimeout = 10 * base::Minute;
    // The factory owns copies of the dialer, network and addresses, so it can open connections
    // later without reaching back to cfg or the manager.
    pc.Factory = [dial = dial_, network = cfg.Network, addrs = cfg.Addrs] {
      return ConnectAgent(dial, network, addrs);
    };
    pc.Close = [](const connpool::ConnPtr& c) { return c->Close(); };
    return connpool::NewChannelPool(std::move(pc));
  }

  void ReleasePool(socketConfig& cfg) override {
    std::shared_ptr<connpool::Pool> released;
    {
      std::lock_guard<std::mutex> lk(mu_);
      const std::string& id = cfg.Id();
      auto ref = refs_.find(id);
      // A release without a counted reference is ignored, so the count never goes below zero.
      if (ref == refs_.end() || ref->second <= 0) return;
      if (--ref->second > 0) return;
      // Last reference: both entries go under one lock, so a concurrent GetPool finds either a
      // counted pool or none.
      released = pools_[id];
      pools_.erase(id);
      refs_.erase(ref);
    }
    if (released) released->Release();
  }

  bool IncreasePoolConns(socketConfig& cfg) override { return raise(cfg.Id()); }

 private:
  // Moves the maximum one step towards max(writers, maxCap_), and refuses while the last raise of
  // this id is younger than adjustInterval_. Refused calls do not restart that interval.
  bool raise(const std::string& id) {
    std::shared_ptr<connpool::Pool> pool;
    int writers = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto last = adjustTimes_.find(id);
      if (last != adjustTimes_.end() && Clock::now() - last->second < adjustInterval_.chrono()) {
        return false;
      }
      if (auto it = pools_.find(id); it != pools_.end()) pool = it->second;
      if (auto it = refs_.find(id); it != refs_.end()) writers = it->second;
    }
    if (!pool || pool->Opening() == 0) return false;
    double ceiling = static_cast<double>(std::max(writers, maxCap_));
    int current = pool->GetMaxCap();
    if (current >= static_cast<int>(ceiling)) return false;
    // A step of 1 or more is a number of connections; below 1 it is a share of the ceiling, but at
    // least one connection. With a ceiling of 25 and step 0.1 the step is 2.5, so a maximum of 1
    // becomes 3.5, cut to 3.
    double step = adjustStep_ >= 1 ? adjustStep_ : std::max(ceiling * adjustStep_, 1.0);
    int next = static_cast<int>(std::min(current + step, ceiling));
    if (next == 0) return false;
    logs::Debug("adjust MaxCap of connection pool(%s) to: %d", id, next);
    pool->SetMaxCap(next);
    std::lock_guard<std::mutex> lk(mu_);
    adjustTimes_[id] = Clock::now();
    return true;
  }

  void monitorLoop(std::chrono::nanoseconds period) {
    std::map<std::string, int> busyTicks;
    auto next = Clock::now() + period;
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(stopMu_);
        if (stopCv_.wait_until(lk, next, [&] { return stopping_; })) return;
      }
      next = std::max(Clock::now(), next + period);  // at most one tick pending
      {
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& [id, pool] : pools_) {
          if (pool->Len() > 0) busyTicks[id] = 0;
          else ++busyTicks[id];
        }
      }
      if (adjustThreshold_ <= 0) continue;
      // Runs without mu_, because raise locks it. A raise does not reset the count, so a pool that
      // stays busy is tried again at each tick; the interval check and the ceiling in raise limit
      // the growth.
      for (const auto& [id, ticks] : busyTicks) {
        if (ticks >= adjustThreshold_) raise(id);
      }
    }
  }

  const int maxCap_;
  const int maxIdle_;
  const int initialCap_;
  const base::Duration adjustInterval_;
  const int adjustThreshold_;
  const double adjustStep_;
  const Dialer dial_;

  std::mutex mu_;  // the three tables
  std::map<std::string, std::shared_ptr<connpool::Pool>> pools_;
  std::map<std::string, int> refs_;
  std::map<std::string, Clock::time_point> adjustTimes_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  base::Thread monitor_;
};

// closed_ only goes from false to true. pool_ is set at most once and Close does not clear it, so
// closed_ has to be tested before pool_ is handed out.
class agentWriter final : public WriterSignalReceiver {
 public:
  // The socket configuration's id is made here, before any thread shares the writer: later
  // calls only read it.
  explicit agentWriter(AgentWriterSettings s) : s_(std::move(s)) { (void)s_.sockets.Id(); }

  // Called by NewAgentWriter before the writer is shared, so pool_ is set without the lock. On
  // failure it stays null and currentPool tries again at the next write.
  base::Error TakePool() {
    if (!s_.poolMgr) return base::New("pool manager not init");
    auto pool = s_.poolMgr->GetPool(s_.sockets);
    if (!pool.ok()) return pool.err();
    pool_ = *pool;
    return nullptr;
  }

  base::Result<size_t> Write(std::span<const uint8_t> message) override {
    if (message.empty()) return size_t{0};
    auto pool = currentPool();
    if (!pool.ok()) return pool.err();
    base::Result<size_t> n = writeOn(**pool, message);
    // A write that took the pool before a Close ended it fails as the closed writer it met:
    // another try cannot succeed either.
    if (!n.ok() && isClosed()) return ErrWriterClosed;
    return n;
  }

  bool isClosed() {
    std::lock_guard<std::mutex> lk(mu_);
    return closed_;
  }

  // The writer's pool, taken now when it has none (a dial, without the writer's lock, so that
  // Close and Signal never wait for it).
  base::Result<std::shared_ptr<connpool::Pool>> currentPool() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_) return ErrWriterClosed;
      if (pool_) return pool_;
      if (!s_.poolMgr) return base::New("pool manager not init");
    }
    auto taken = s_.poolMgr->GetPool(s_.sockets);
    if (!taken.ok()) return taken.err();
    std::lock_guard<std::mutex> lk(mu_);
    if (!pool_ && !closed_) {
      pool_ = *taken;
      return pool_;
    }
    // Closed meanwhile, or another write took the pool first: this reference goes back.
    s_.poolMgr->ReleasePool(s_.sockets);
    if (closed_) return ErrWriterClosed;
    return pool_;
  }

  base::Result<size_t> writeOn(connpool::Pool& pool, std::span<const uint8_t> message) {
    // The write deadline is set after Get returns, so time spent getting a connection does not
    // count against the 100 ms.
    auto conn = pool.Get();
    if (!conn.ok()) return conn.err();
    (*conn)->SetWriteDeadline(Clock::now() + agentTimeOut.chrono());
    base::Result<size_t> n = (*conn)->Write(message);
    // Only a connection whose write succeeded is put back for reuse.
    if (n.ok()) pool.Put(*conn);
    else pool.Close(*conn);
    return n;
  }

  base::Error Close() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return nullptr;
    closed_ = true;
    // A writer without a pool owns no reference. If a write is dialling at this moment,
    // currentPool sees closed_ afterwards and gives its reference back itself.
    if (pool_ && s_.poolMgr) s_.poolMgr->ReleasePool(s_.sockets);
    return nullptr;
  }

  void Signal(WriterSignal sig) override {
    if (sig != WriteSigSlow || !s_.poolMgr) return;
    std::lock_guard<std::mutex> lk(mu_);
    s_.poolMgr->IncreasePoolConns(s_.sockets);
  }

 private:
  std::mutex mu_;  // the pool reference and the closed flag
  AgentWriterSettings s_;
  std::shared_ptr<connpool::Pool> pool_;
  bool closed_ = false;
};

}  // namespace

// Key of the manager's tables: addresses /a and /b on the default network give unixpacket_/a_/b.
// The text is kept after the first call, so later changes to Addrs or Network do not alter it.
const std::string& socketConfig::Id() {
  if (id_.empty()) {
    std::string joined;
    for (size_t i = 0; i < Addrs.size(); ++i) {
      if (i > 0) joined += "_";
      joined += Addrs[i];
    }
    id_ = base::Sprintf("%s_%s", Network, joined);
  }
  return id_;
}

AgentWriterOption WithAddrs(std::vector<std::string> addrs) {
  return [addrs = std::move(addrs)](AgentWriterSettings& s) { s.sockets.Addrs = addrs; };
}

AgentWriterOption WithConnNetwork(std::string network) {
  return [network = std::move(network)](AgentWriterSettings& s) { s.sockets.Network = network; };
}

AgentWriterOption WithPoolManager(std::shared_ptr<ConnPoolManager> mgr) {
  return [mgr = std::move(mgr)](AgentWriterSettings& s) { s.poolMgr = mgr; };
}

std::pair<std::shared_ptr<WriterSignalReceiver>, base::Error> NewAgentWriter(
    std::vector<AgentWriterOption> options) {
  AgentWriterSettings s;
  for (const AgentWriterOption& opt : options) opt(s);
  base::Error err;
  // The first missing setting decides the error, in the order addresses, network, manager. The
  // dial in TakePool happens only when all three are present.
  if (s.sockets.Addrs.empty()) err = base::New("no sock addr set");
  else if (s.sockets.Network.empty()) err = base::New("no network type set");
  else if (!s.poolMgr) err = base::New("no ConnPoolManager set");
  auto w = std::make_shared<agentWriter>(std::move(s));
  if (!err) err = w->TakePool();
  return {w, err};
}

std::shared_ptr<ConnPoolManager> NewConnPoolManager(int maxCap, int maxIdle, int initialCap,
                                                    base::Duration adjustInterval,
                                                    int adjustThreshold, double adjustStep,
                                                    Dialer dial) {
  auto m = std::make_shared<connPoolManager>(maxCap, maxIdle, initialCap, adjustInterval,
                                             adjustThreshold, adjustStep, std::move(dial));
  m->StartMonitor();
  return m;
}

}  // namespace metrics_core::writers
