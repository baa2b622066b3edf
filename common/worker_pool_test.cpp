#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "lib/base/panic.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace common {
namespace {

using namespace std::chrono_literals;

using testing_util::Eventually;

TEST(WorkerPool, ThirdSubmitWaitsUntilTuneRaisesTheCapacity) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> submitted{false}, third_ran{false};
  auto pool = *NewWorkerPool(2);
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(pool->Submit([gate] { gate.wait(); }));
  std::thread t([&] {
    EXPECT_FALSE(pool->Submit([&] { third_ran = true; }));
    submitted = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(submitted);
  pool->Tune(3);
  t.join();
  EXPECT_TRUE(Eventually([&] { return third_ran.load(); }));
  EXPECT_EQ(pool->Cap(), 3);
  release.set_value();
  pool->Tune(3);  // the current size changes nothing
  pool->Tune(0);
  EXPECT_EQ(pool->Cap(), 3);
  pool->Release();
  EXPECT_EQ(pool->Submit([] {}).Message(), "this pool has been closed");
}

TEST(WorkerPool, UnboundedPoolReadsMinusOne) {
  auto pool = *NewWorkerPool(0);
  EXPECT_EQ(pool->Cap(), -1);
}

TEST(WorkerPool, PanicIsLoggedStackFirstAndThePoolStaysUsable) {
  testing_util::ScopedLogCapture capture;
  std::atomic<bool> ran{false};
  auto pool = *NewWorkerPool(1);
  ASSERT_FALSE(pool->Submit([] { base::ThrowPanic("worker boom"); }));
  ASSERT_FALSE(pool->Submit([&] { ran = true; }));
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_TRUE(Eventually([&] { return capture.out().lines().size() >= 2; }));

  auto lines = capture.out().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[ERROR] "), std::string::npos);
  EXPECT_NE(lines[0].find("PanicStack: "), std::string::npos);
  EXPECT_NE(lines[1].find("PanicError: worker boom"), std::string::npos);
}

}  // namespace
}  // namespace common
