#include "lib/connpool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lib/base/error.h"

namespace connpool {
namespace {

using namespace std::chrono_literals;

class FakeConn final : public Conn {
 public:
  explicit FakeConn(int id) : id(id) {}
  base::Result<size_t> Read(std::span<uint8_t>) override { return size_t{0}; }
  base::Result<size_t> Write(std::span<const uint8_t> p) override { return p.size(); }
  base::Error Close() override { return nullptr; }
  std::string LocalAddr() const override { return "local"; }
  std::string RemoteAddr() const override { return "remote"; }
  base::Error SetReadDeadline(Deadline) override { return nullptr; }
  base::Error SetWriteDeadline(Deadline) override { return nullptr; }
  int id;
};

// Counts what the pool opens and closes; the factory can be made to fail on a given call.
struct Counts {
  std::atomic<int> made{0}, closed{0};
  int failOnCall = 0;
};

Config MakeConfig(const std::shared_ptr<Counts>& n, int initial, int maxCap, int maxIdle) {
  Config c;
  c.InitialCap = initial;
  c.MaxCap = maxCap;
  c.MaxIdle = maxIdle;
  c.Factory = [n]() -> base::Result<ConnPtr> {
    int call = ++n->made;
    if (call == n->failOnCall) return base::New("dial refused");
    return ConnPtr(std::make_shared<FakeConn>(call));
  };
  c.Close = [n](const ConnPtr&) -> base::Error {
    ++n->closed;
    return nullptr;
  };
  return c;
}

TEST(ConnPool, ConfigurationChecks) {
  auto n = std::make_shared<Counts>();
  EXPECT_EQ(NewChannelPool(MakeConfig(n, 2, 2, 1)).err().Message(), "invalid capacity settings");
  EXPECT_EQ(NewChannelPool(MakeConfig(n, -1, 2, 1)).err().Message(), "invalid capacity settings");
  EXPECT_TRUE(NewChannelPool(MakeConfig(n, 0, 1, 0)).ok());
  Config noFactory = MakeConfig(n, 0, 1, 0);
  noFactory.Factory = nullptr;
  EXPECT_EQ(NewChannelPool(noFactory).err().Message(), "invalid factory func settings");
  Config noClose = MakeConfig(n, 0, 1, 0);
  noClose.Close = nullptr;
  EXPECT_EQ(NewChannelPool(noClose).err().Message(), "invalid close func settings");
  n->failOnCall = 2;
  n->made = 0;
  auto failed = NewChannelPool(MakeConfig(n, 3, 3, 3));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.err().Message(), "factory is not able to fill the pool: dial refused");
  EXPECT_EQ(n->closed.load(), 1);
}

TEST(ConnPool, AWaitingGetWakesOnPutAndOnARaisedMaximum) {
  auto n = std::make_shared<Counts>();
  auto pool = *NewChannelPool(MakeConfig(n, 0, 1, 4));
  ConnPtr first = *pool->Get();
  auto second = std::async(std::launch::async, [&] { return pool->Get(); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  ASSERT_FALSE(pool->Put(first));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  ConnPtr again = *second.get();
  EXPECT_EQ(dynamic_cast<Conn*>(again.get()), dynamic_cast<Conn*>(first.get()));

  auto third = std::async(std::launch::async, [&] { return pool->Get(); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  ASSERT_FALSE(pool->SetMaxCap(2));
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(third.get().ok());
  EXPECT_EQ(pool->Opening(), 2);
  EXPECT_EQ(n->made.load(), 2);

  auto fourth = std::async(std::launch::async, [&] { return pool->Get(); });
  EXPECT_EQ(fourth.wait_for(50ms), std::future_status::timeout);
  pool->Release();
  ASSERT_EQ(fourth.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(base::Is(fourth.get().err(), ErrClosed));
  EXPECT_TRUE(base::Is(pool->Get().err(), ErrClosed));
  EXPECT_EQ(pool->Len(), 0);
  EXPECT_FALSE(pool->Put(again));
  EXPECT_FALSE(pool->Close(again));
}

TEST(ConnPool, ExpiryUseLimitsAndAFullIdleQueue) {
  auto n = std::make_shared<Counts>();
  base::FakeClock clock;
  Config c = MakeConfig(n, 1, 2, 1);
  c.IdleTimeout = 10 * base::Minute;
  c.clock = &clock;
  auto pool = *NewChannelPool(c);
  clock.Advance(11 * base::Minute);
  ConnPtr fresh = *pool->Get();  // the idle one expired: closed and replaced
  EXPECT_EQ(n->closed.load(), 1);
  EXPECT_EQ(pool->Opening(), 1);
  EXPECT_EQ(n->made.load(), 2);
  ConnPtr other = *pool->Get();
  ASSERT_FALSE(pool->Put(fresh));
  ASSERT_FALSE(pool->Put(other));  // the idle queue holds one: closed
  EXPECT_EQ(n->closed.load(), 2);
  EXPECT_EQ(pool->Len(), 1);
  EXPECT_EQ(pool->Put(nullptr).Message(), "connection is nil. rejecting");
  EXPECT_EQ(pool->Close(nullptr).Message(), "connection is nil. rejecting");

  auto m = std::make_shared<Counts>();
  Config limited = MakeConfig(m, 0, 1, 1);
  limited.LifeCounter = 3;
  auto lp = *NewChannelPool(limited);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(lp->Put(*lp->Get()));
  EXPECT_EQ(m->closed.load(), 1);  // closed on its third return
  EXPECT_EQ(m->made.load(), 1);
}

TEST(ConnPool, AMaximumOfZeroWithNothingOpenAnswersAtOnce) {
  auto n = std::make_shared<Counts>();
  auto pool = *NewChannelPool(MakeConfig(n, 0, 0, 1));
  EXPECT_TRUE(base::Is(pool->Get().err(), ErrMaxActiveConnReached));
}

}  // namespace
}  // namespace connpool
