// The budget of loaded packs: a pack waits while the packs in flight fill it, never when none
// is in flight, packs woken together do not all load at once, a cancelled engine stops
// waiting, a pack's room shrinks as its entries get their results, and the entries resident
// in loaded packs stay bounded until finished ones leave memory.
#include "migrator/pack_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace migrator {
namespace {

// A Reserve on a thread of its own: stillWaiting tells whether it is still waiting after a
// while, take joins it and hands over its room.
struct Waiter {
  explicit Waiter(PackBudget& b, base::Context ctx = base::Background())
      : t([this, &b, ctx] {
          room = b.Reserve(ctx);
          admitted = true;
        }) {}
  bool stillWaiting() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !admitted.load();
  }
  std::shared_ptr<PackBudget::Room> take() {
    t.join();
    return std::move(room);
  }
  std::atomic<bool> admitted{false};
  std::shared_ptr<PackBudget::Room> room;
  std::thread t;
};

TEST(PackBudget, WaitsWhileFullAndEndsWithTheContext) {
  PackBudget budget(100, 100);
  base::Context bg = base::Background();
  auto first = budget.Reserve(bg);
  ASSERT_TRUE(first);
  first->Settle(150, 150);  // one pack larger than the budget still goes when it is alone
  EXPECT_EQ(budget.InFlight(), 150);

  Waiter next(budget);
  EXPECT_TRUE(next.stillWaiting());
  first.reset();
  auto second = next.take();
  ASSERT_TRUE(second);
  EXPECT_EQ(budget.InFlight(), 100);  // the reservation of the pack loading

  auto [ctx, cancel] = base::WithCancel(bg);
  Waiter waiting(budget, ctx);
  EXPECT_TRUE(waiting.stillWaiting());
  cancel();
  EXPECT_FALSE(waiting.take());
  EXPECT_EQ(budget.InFlight(), 100);  // a cancelled wait holds nothing
  second->Settle(40, 40);             // a small pack gives the rest of its reservation back
  EXPECT_EQ(budget.InFlight(), 40);
  auto third = budget.Reserve(bg);
  EXPECT_TRUE(third);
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
      auto room = budget.Reserve(bg);
      if (!room) return;
      const int now = ++held;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the load
      room->Settle(10, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the uploads
      --held;
      room.reset();
      ++done;
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(done.load(), 12);
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(peak.load(), 1);
  EXPECT_EQ(budget.InFlight(), 0);
  EXPECT_EQ(budget.Resident(), 0);
  EXPECT_EQ(budget.PeakInFlight(), 20);
}

// Two full packs each wait on one long upload: the rest of their entries have their results,
// so their rooms have shrunk to one entry each and the next pack loads at once. Entries that
// an earlier run finished take no room from the start, and finishing more entries than were
// open gives nothing extra back.
TEST(PackBudget, RoomGoesBackAsEntriesGetTheirResults) {
  PackBudget budget(20, 10, 1000);
  base::Context bg = base::Background();
  auto a = budget.Reserve(bg);
  a->Settle(10, 10);
  auto b = budget.Reserve(bg);
  b->Settle(10, 10);
  EXPECT_EQ(budget.InFlight(), 20);

  Waiter c(budget);
  EXPECT_TRUE(c.stillWaiting());
  for (int i = 0; i < 9; ++i) a->Finished();
  EXPECT_FALSE(c.stillWaiting());  // 11 open entries: room for the next pack
  for (int i = 0; i < 9; ++i) b->Finished();
  auto cr = c.take();
  ASSERT_TRUE(cr);
  EXPECT_EQ(budget.InFlight(), 2 + 10);  // the two long uploads and c's reservation
  cr->Settle(10, 4);                     // six of c's entries were done by an earlier run
  EXPECT_EQ(budget.InFlight(), 2 + 4);
  for (int i = 0; i < 6; ++i) cr->Finished();
  EXPECT_EQ(budget.InFlight(), 2);
  EXPECT_EQ(budget.Resident(), 30);  // the finished entries stay loaded with their packs
  a.reset();
  b.reset();
  cr.reset();
  EXPECT_EQ(budget.InFlight(), 0);
  EXPECT_EQ(budget.Resident(), 0);
}

// Packs whose open entries are all but done still hold their finished entries in memory: no
// more are loaded than the resident bound allows, however little of the budget they hold.
TEST(PackBudget, ResidentEntriesStayWithinTheirBound) {
  PackBudget budget(20, 10, 30);
  base::Context bg = base::Background();
  std::vector<std::shared_ptr<PackBudget::Room>> rooms;
  for (int i = 0; i < 3; ++i) {
    rooms.push_back(budget.Reserve(bg));
    rooms.back()->Settle(10, 1);  // one long upload left in each
  }
  EXPECT_EQ(budget.InFlight(), 3);
  Waiter next(budget);
  EXPECT_TRUE(next.stillWaiting());
  rooms.front()->Finished();
  EXPECT_TRUE(next.stillWaiting());  // the pack is still loaded until its transfer ends
  rooms.erase(rooms.begin());
  EXPECT_TRUE(next.take());
  EXPECT_EQ(budget.PeakResident(), 30);
}

// Finished entries that left memory once saved give their resident share back: the next pack
// loads while the long uploads still run. What is open never leaves.
TEST(PackBudget, DroppedEntriesLeaveTheResidentBound) {
  PackBudget budget(20, 10, 30);
  base::Context bg = base::Background();
  std::vector<std::shared_ptr<PackBudget::Room>> rooms;
  for (int i = 0; i < 3; ++i) {
    rooms.push_back(budget.Reserve(bg));
    rooms.back()->Settle(10, 1);
  }
  Waiter next(budget);
  EXPECT_TRUE(next.stillWaiting());
  rooms.front()->Dropped(100);  // at most the nine finished entries go
  auto fourth = next.take();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(budget.Resident(), 21 + 10);  // and the reservation of the pack loading
  EXPECT_EQ(budget.InFlight(), 3 + 10);
  rooms.clear();
  fourth.reset();
  EXPECT_EQ(budget.Resident(), 0);
  EXPECT_EQ(budget.InFlight(), 0);
}

// An entry whose result is in (and that left memory) before its upload's slot went back is
// still counted open then: its resident share goes back once it is finished, not never.
TEST(PackBudget, EntryDroppedBeforeItsSlotWentBackLeavesOnceFinished) {
  PackBudget budget(20, 10, 30);
  auto room = budget.Reserve(base::Background());
  ASSERT_TRUE(room);
  room->Settle(10, 2);  // one long upload, one upload ending
  room->Dropped(9);     // eight finished entries and the one ending left memory
  EXPECT_EQ(budget.Resident(), 2);
  room->Finished();  // the ending upload's slot goes back
  EXPECT_EQ(budget.InFlight(), 1);
  EXPECT_EQ(budget.Resident(), 1);
  room->Finished();
  EXPECT_EQ(budget.Resident(), 1);  // the long upload's entry, still held until the pack ends
  room.reset();
  EXPECT_EQ(budget.Resident(), 0);
  EXPECT_EQ(budget.InFlight(), 0);
}

}  // namespace
}  // namespace migrator
