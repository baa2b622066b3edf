// The budget of loaded packs: a pack waits while the packs in flight fill it, never when none
// is in flight, packs woken together do not all load at once, and a cancelled engine stops
// waiting.
#include "migrator/pack_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace migrator {
namespace {

TEST(PackBudget, WaitsWhileFullAndEndsWithTheContext) {
  PackBudget budget(100, 100);
  base::Context bg = base::Background();
  ASSERT_TRUE(budget.Reserve(bg));
  budget.Settle(150);  // one pack larger than the budget still goes when it is alone
  EXPECT_EQ(budget.InFlight(), 150);

  std::atomic<bool> admitted{false};
  std::thread next([&] {
    if (budget.Reserve(bg)) admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(admitted.load());
  budget.Give(150);
  next.join();
  EXPECT_TRUE(admitted.load());
  EXPECT_EQ(budget.InFlight(), 100);  // the reservation of the pack loading

  auto [ctx, cancel] = base::WithCancel(bg);
  std::thread waiting([&, ctx = ctx] { EXPECT_FALSE(budget.Reserve(ctx)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cancel();
  waiting.join();
  EXPECT_EQ(budget.InFlight(), 100);  // a cancelled wait holds nothing
  budget.Settle(40);                  // a small pack gives the rest of its reservation back
  EXPECT_EQ(budget.InFlight(), 40);
  EXPECT_TRUE(budget.Reserve(bg));
  EXPECT_EQ(budget.InFlight(), 140);
}

// Many pack tasks start at once (an assignment of many packs): while packs are loading their
// sizes are not known yet, and still no more of them are loaded or loading than the budget
// holds of the largest pack (here two), rather than every pack assigned.
TEST(PackBudget, PacksStartedTogetherLoadWithinTheBudget) {
  PackBudget budget(20, 10);
  base::Context bg = base::Background();
  std::atomic<int> held{0}, peak{0}, done{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < 12; ++i) {
    tasks.emplace_back([&] {
      if (!budget.Reserve(bg)) return;
      const int now = ++held;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the load
      const int64_t entries = budget.Settle(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the uploads
      --held;
      budget.Give(entries);
      ++done;
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(done.load(), 12);
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(peak.load(), 1);
  EXPECT_EQ(budget.InFlight(), 0);
}

}  // namespace
}  // namespace migrator
