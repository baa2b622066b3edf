#include "lib/connpool/pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "lib/base/fmt.h"

namespace connpool {

const base::Error ErrClosed = base::New("pool is closed");
const base::Error ErrMaxActiveConnReached = base::New("MaxActiveConnReached");

namespace {

const base::Error& ErrNilConn() {
  static const base::Error err = base::New("connection is nil. rejecting");
  return err;
}

using Clock = std::chrono::steady_clock;

// A connection as the pool hands it out: every operation passes through to the wrapped one.
class idleConn final : public Conn {
 public:
  idleConn(ConnPtr inner, const void* owner, Clock::time_point now, uint32_t counter)
      : inner_(std::move(inner)), owner_(owner), t(now), born(now), counter(counter) {}

  base::Result<size_t> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  base::Result<size_t> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  base::Error Close() override { return inner_->Close(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
  base::Error SetReadDeadline(Deadline d) override { return inner_->SetReadDeadline(d); }
  base::Error SetWriteDeadline(Deadline d) override { return inner_->SetWriteDeadline(d); }

  bool OwnedBy(const void* pool) const { return owner_ == pool; }

 private:
  ConnPtr inner_;
  const void* owner_;

 public:
  // Guarded by the pool's lock, or owned by the one caller that holds the connection.
  Clock::time_point t;
  Clock::time_point born;
  uint32_t counter;
};

class channelPool final : public Pool {
 public:
  explicit channelPool(Config cfg)
      : maxIdle_(static_cast<size_t>(cfg.MaxIdle)),
        factory_(std::move(cfg.Factory)),
        close_(std::move(cfg.Close)),
        ping_(std::move(cfg.Ping)),
        idleTimeout_(cfg.IdleTimeout),
        lifeTime_(cfg.LifeTime),
        lifeCounter_(cfg.LifeCounter),
        clock_(cfg.clock != nullptr ? cfg.clock : &base::SystemClock()),
        maxActive_(cfg.MaxCap),
        opening_(cfg.InitialCap) {}

  // Opens n connections into the idle queue; the factory's error when one fails.
  base::Error Fill(int n) {
    for (int i = 0; i < n; ++i) {
      base::Result<ConnPtr> made = factory_();
      if (!made.ok()) return made.err();
      idle_.push_back(std::make_shared<idleConn>(*made, this, clock_->Mono(), 0));
    }
    return nullptr;
  }

  base::Result<ConnPtr> Get() override {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (released_) return ErrClosed;
      if (!idle_.empty()) {
        std::shared_ptr<idleConn> c = std::move(idle_.front());
        idle_.pop_front();
        auto ping = ping_;
        lk.unlock();
        if (expired(*c) || (ping && ping(c))) {
          Close(c);
          lk.lock();
          continue;
        }
        ++c->counter;
        return ConnPtr(c);
      }
      if (opening_.load() < maxActive_.load()) {
        // The slot is taken before the dial, which runs without the lock: a peer slow to
        // answer delays this caller only, never the others' Put, Close or Get of an idle one.
        opening_.fetch_add(1);
        auto factory = factory_;
        lk.unlock();
        base::Result<ConnPtr> made = factory();
        if (!made.ok()) {
          lk.lock();
          opening_.fetch_sub(1);
          changed_.notify_all();
          return made.err();
        }
        return ConnPtr(std::make_shared<idleConn>(*made, this, clock_->Mono(), 1));
      }
      if (maxActive_.load() <= 0 && opening_.load() <= 0) return ErrMaxActiveConnReached;
      changed_.wait(lk);
    }
  }

  base::Error Put(const ConnPtr& c) override {
    if (!c) return ErrNilConn();
    std::unique_lock<std::mutex> lk(mu_);
    if (released_) {
      lk.unlock();
      return Close(c);
    }
    auto wrapped = std::dynamic_pointer_cast<idleConn>(c);
    if (wrapped && wrapped->OwnedBy(this)) {
      wrapped->t = clock_->Mono();
    } else {
      wrapped = std::make_shared<idleConn>(c, this, clock_->Mono(), 0);
    }
    if ((lifeCounter_ > 0 && wrapped->counter >= lifeCounter_) || idle_.size() >= maxIdle_) {
      lk.unlock();
      return Close(c);
    }
    idle_.push_back(std::move(wrapped));
    changed_.notify_all();
    return nullptr;
  }

  base::Error Close(const ConnPtr& c) override {
    if (!c) return ErrNilConn();
    std::lock_guard<std::mutex> lk(mu_);
    if (!close_) return nullptr;
    opening_.fetch_sub(1);
    changed_.notify_all();
    return close_(c);
  }

  void Release() override {
    std::deque<std::shared_ptr<idleConn>> left;
    std::function<base::Error(const ConnPtr&)> closeFn;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (released_) return;
      released_ = true;
      left.swap(idle_);
      closeFn = std::move(close_);
      close_ = nullptr;
      factory_ = nullptr;
      ping_ = nullptr;
      changed_.notify_all();
    }
    for (const auto& c : left) {
      if (closeFn) closeFn(c);
    }
  }

  int Len() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return static_cast<int>(idle_.size());
  }
  int Opening() const override { return opening_.load(); }
  int GetMaxCap() const override { return maxActive_.load(); }

  base::Error SetMaxCap(int n) override {
    int old = maxActive_.exchange(n);
    if (old < n) {
      std::lock_guard<std::mutex> lk(mu_);
      changed_.notify_all();
    }
    return nullptr;
  }

 private:
  bool expired(const idleConn& c) const {
    auto now = clock_->Mono();
    if (idleTimeout_.Nanoseconds() > 0 && c.t + idleTimeout_.chrono() < now) return true;
    return lifeTime_.Nanoseconds() > 0 && c.born + lifeTime_.chrono() < now;
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;  // a connection closed or returned, the maximum raised, release
  std::deque<std::shared_ptr<idleConn>> idle_;
  const size_t maxIdle_;
  std::function<base::Result<ConnPtr>()> factory_;
  std::function<base::Error(const ConnPtr&)> close_;
  std::function<base::Error(const ConnPtr&)> ping_;
  const base::Duration idleTimeout_;
  const base::Duration lifeTime_;
  const uint32_t lifeCounter_;
  const base::Clock* clock_;
  std::atomic<int32_t> maxActive_;
  std::atomic<int32_t> opening_;
  bool released_ = false;
};

}  // namespace

base::Result<std::shared_ptr<Pool>> NewChannelPool(Config cfg) {
  if (cfg.InitialCap < 0 || cfg.MaxIdle < cfg.InitialCap) {
    return base::New("invalid capacity settings");
  }
  if (!cfg.Factory) return base::New("invalid factory func settings");
  if (!cfg.Close) return base::New("invalid close func settings");
  int initial = cfg.InitialCap;
  auto pool = std::make_shared<channelPool>(std::move(cfg));
  if (base::Error err = pool->Fill(initial)) {
    pool->Release();
    return base::Errorf("factory is not able to fill the pool: %w", err);
  }
  return std::shared_ptr<Pool>(pool);
}

}  // namespace connpool
