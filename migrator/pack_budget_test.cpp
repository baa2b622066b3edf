// The budget of loaded packs: a pack waits while the packs in flight fill it, never when none
// is in flight, and a cancelled engine stops waiting.
#include "migrator/pack_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace migrator {
namespace {

TEST(PackBudget, WaitsWhileFullAndEndsWithTheContext) {
  PackBudget budget(100);
  base::Context bg = base::Background();
  ASSERT_TRUE(budget.Wait(bg));
  budget.Take(150);  // one pack larger than the budget still goes when it is alone
  EXPECT_EQ(budget.InFlight(), 150);

  std::atomic<bool> admitted{false};
  std::thread next([&] {
    if (budget.Wait(bg)) admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(admitted.load());
  budget.Give(150);
  next.join();
  EXPECT_TRUE(admitted.load());

  budget.Take(100);
  auto [ctx, cancel] = base::WithCancel(bg);
  std::thread waiting([&, ctx = ctx] { EXPECT_FALSE(budget.Wait(ctx)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cancel();
  waiting.join();
  budget.Give(60);
  EXPECT_TRUE(budget.Wait(bg));  // 40 of 100 in flight
}

}  // namespace
}  // namespace migrator
