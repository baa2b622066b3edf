/*
 * Exercises the weighted semaphore from several threads: blocking, arrival order, ending by
 * context, giving up, releasing too much and the cap on held weight. Tests that need a queued
 * waiter spin on TryAcquire(0), which succeeds while nobody waits and fails once someone is in
 * line. An Error that tests true is a failure, so EXPECT_FALSE around Acquire means the weight was
 * granted.
 */
#include "lib/kov-corelib/semaphore/weighted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/base/panic.h"

namespace kov_corelib::semaphore {
namespace {

using namespace std::chrono_literals;

TEST(Weighted, AcquireWaitsForRelease) {
  Weighted s(10);
  EXPECT_EQ(s.Current(), 0);
  ASSERT_FALSE(s.Acquire(base::Background(), 10));
  std::atomic<bool> got{false};
  std::thread t([&] {
    EXPECT_FALSE(s.Acquire(base::Background(), 1));
    got = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got);
  // The count drops from 10 to 9, and the waiter's 1 is added before Release returns, so it ends
  // at 10 again.
  s.Release(1);
  t.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(s.Current(), 10);
}

TEST(Weighted, HeadOfLineBlocksLaterRequests) {
  Weighted s(10);
  ASSERT_FALSE(s.Acquire(base::Background(), 5));
  std::atomic<int> order{0};
  int head_pos = 0, later_pos = 0;
  std::thread head([&] {
    EXPECT_FALSE(s.Acquire(base::Background(), 10));
    // Counted before the release, because that release is what admits the later request; the other
    // way round the two increments could race.
    head_pos = ++order;
    s.Release(10);
  });
  while (s.TryAcquire(0)) std::this_thread::sleep_for(1ms);  // until the head waits
  std::thread later([&] {
    EXPECT_FALSE(s.Acquire(base::Background(), 3));
    later_pos = ++order;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(s.TryAcquire(3)) << "5 are free, but a waiter is queued";
  EXPECT_EQ(order.load(), 0);
  s.Release(5);
  head.join();
  later.join();
  EXPECT_EQ(head_pos, 1);
  EXPECT_EQ(later_pos, 2);
  EXPECT_EQ(s.Current(), 3);
}

TEST(Weighted, OversizedRequestEndsOnlyWithTheContext) {
  Weighted s(10);
  auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 50ms);
  // 11 exceeds the total of 10, so the request never joins the line.
  base::Error err = s.Acquire(ctx, 11);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  EXPECT_TRUE(base::Is(err, base::DeadlineExceeded));
  EXPECT_EQ(s.Current(), 0);
}

TEST(Weighted, FreeWeightIsTakenEvenWithAnEndedContext) {
  Weighted s(2);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_FALSE(s.Acquire(ctx, 2));
  EXPECT_TRUE(base::Is(s.Acquire(ctx, 1), base::Canceled));
  EXPECT_EQ(s.Current(), 2);
}

TEST(Weighted, GivingUpHeadAdmitsThoseBehind) {
  Weighted s(10);
  ASSERT_FALSE(s.Acquire(base::Background(), 8));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Lambdas in C++17 cannot capture a structured binding by name, hence the init capture.
  std::thread head([&, c = ctx] { EXPECT_TRUE(s.Acquire(c, 5)); });
  while (s.TryAcquire(0)) std::this_thread::sleep_for(1ms);
  std::atomic<bool> small{false};
  std::thread behind([&] {
    EXPECT_FALSE(s.Acquire(base::Background(), 2));
    small = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(small);
  // 2 are free and would suit the second waiter, but the head wants 5. Its exit admits the one
  // behind: 8 + 2 = 10.
  cancel();
  head.join();
  behind.join();
  EXPECT_TRUE(small);
  EXPECT_EQ(s.Current(), 10);
}

TEST(Weighted, CancelRacingWithReleaseKeepsTheCountRight) {
  for (int round = 0; round < 50; ++round) {
    Weighted s(1);
    ASSERT_FALSE(s.Acquire(base::Background(), 1));
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::Error result;
    std::thread waiter([&, c = ctx] { result = s.Acquire(c, 1); });
    while (s.TryAcquire(0)) std::this_thread::yield();
    std::thread canceller([&, cancel = cancel] { cancel(); });
    s.Release(1);
    canceller.join();
    waiter.join();
    // Either the waiter gave up and the released weight stays free, or it was granted and holds 1.
    EXPECT_EQ(s.Current(), result ? 0 : 1) << "round " << round;
  }
}

TEST(Weighted, ReleasingMoreThanHeldPanics) {
  Weighted s(3);
  ASSERT_FALSE(s.Acquire(base::Background(), 1));
  try {
    // The count goes to -1 and is put back to 1 before the throw.
    s.Release(2);
    FAIL() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), "semaphore: bad release");
  }
  EXPECT_EQ(s.Current(), 1);
}

TEST(Weighted, ManyThreadsNeverExceedTheTotal) {
  Weighted s(4);
  std::atomic<int64_t> held{0}, peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      int64_t n = 1 + t % 3;
      for (int i = 0; i < 100; ++i) {
        ASSERT_FALSE(s.Acquire(base::Background(), n));
        int64_t now = held += n;
        int64_t p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        // Lowered before Release; otherwise another thread could add its weight first and push the
        // peak above 4 although the semaphore kept its limit.
        held -= n;
        s.Release(n);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(peak.load(), 4);
  EXPECT_EQ(s.Current(), 0);
}

}  // namespace
}  // namespace kov_corelib::semaphore
