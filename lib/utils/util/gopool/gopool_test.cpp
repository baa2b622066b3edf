#include "lib/utils/util/gopool/gopool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/panic.h"

namespace utils::util::gopool {
namespace {

// A latch the tests use to hold a worker busy and to wait for completions.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class F>
bool Eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

TEST(GoPoolTest, DefaultPoolRunsEverythingAndDrains) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) CtxGo(base::Background(), [&] { ran.fetch_add(1); });
  EXPECT_TRUE(Eventually([&] { return ran.load() == 100; }));
  EXPECT_TRUE(Eventually([] { return DefaultPool().WorkerCount() == 0; }));
  EXPECT_EQ(DefaultPool().Name(), "gopool.DefaultPool");
}

TEST(GoPoolTest, CapacityOneRunsInArrivalOrder) {
  auto pool = NewPool("one", 1, NewConfig());
  Gate hold, done;
  std::mutex mu;
  std::vector<int> order;
  pool->Spawn([&] { hold.Wait(); });
  for (int i = 0; i < 10; ++i) {
    pool->Spawn([&, i] {
      std::lock_guard<std::mutex> l(mu);
      order.push_back(i);
      if (i == 9) done.Open();
    });
  }
  EXPECT_EQ(pool->WorkerCount(), 1);
  hold.Open();
  done.Wait();
  std::vector<int> want{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(order, want);
}

TEST(GoPoolTest, ScaleThresholdStartsWorkerAtThreeQueued) {
  Config cfg;
  cfg.ScaleThreshold = 3;
  auto pool = NewPool("scale", 10, cfg);
  Gate hold, taken;
  pool->Spawn([&] {
    taken.Open();
    hold.Wait();
  });
  taken.Wait();  // the first worker has taken its function: nothing is queued
  EXPECT_EQ(pool->WorkerCount(), 1);
  Gate hold2;
  pool->Spawn([&] { hold2.Wait(); });
  pool->Spawn([&] { hold2.Wait(); });
  EXPECT_EQ(pool->WorkerCount(), 1);
  pool->Spawn([&] { hold2.Wait(); });
  EXPECT_EQ(pool->WorkerCount(), 2);
  hold.Open();
  hold2.Open();
  EXPECT_TRUE(Eventually([&] { return pool->WorkerCount() == 0; }));
}

TEST(GoPoolTest, PanicIsLoggedAndNextTaskRuns) {
  auto pool = NewPool("p", 1, NewConfig());
  Gate done;
  testing::internal::CaptureStderr();
  pool->Spawn([] { base::ThrowPanic("boom 100%"); });
  pool->Spawn([&] { done.Open(); });
  done.Wait();
  ASSERT_TRUE(Eventually([&] { return pool->WorkerCount() == 0; }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Error] GOPOOL: panic in pool: p: boom 100%: "), std::string::npos) << err;
  EXPECT_NE(err.find("thread"), std::string::npos) << err;
}

TEST(GoPoolTest, PanicHandlerGetsContextAndValue) {
  auto pool = NewPool("h", 1, NewConfig());
  static const base::ContextKey key("k");
  base::Context ctx = base::WithValue(base::Background(), key, std::make_shared<const int>(42));
  Gate done;
  std::string got;
  int gotValue = 0;
  pool->SetPanicHandler([&](const base::Context& c, const std::string& v) {
    got = v;
    auto p = c.Value<int>(key);
    gotValue = p ? *p : -1;
    done.Open();
  });
  testing::internal::CaptureStderr();
  pool->CtxGo(ctx, [] { base::ThrowPanic("bad"); });
  done.Wait();
  ASSERT_TRUE(Eventually([&] { return pool->WorkerCount() == 0; }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got, "bad");
  EXPECT_EQ(gotValue, 42);
}

}  // namespace
}  // namespace utils::util::gopool
