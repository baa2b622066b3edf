/*
 * Checks the limiters' arithmetic on a fake clock that moves only when a test advances it, so the
 * waits can be compared exactly. The tests book time with Acquire, then look at whether the next
 * request passes and how long a refused one is told to wait. The last two run several threads
 * against one limiter.
 */
#include "common/reader/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace common::reader {
namespace {

using base::Millisecond;
using base::Second;

TEST(RateLimiterTest, UnlimitedAdmitsAnyAmount) {
  base::FakeClock clock;
  for (int64_t rate : {int64_t{0}, int64_t{-5}}) {
    // The negative burst for rate -5 is never used, as an unlimited rate is admitted before any
    // arithmetic.
    BaseRateLimiter base(rate, 3 * rate, clock);
    QpsRateLimit qps(rate, clock);
    for (int i = 0; i < 3; ++i) {
      for (RateLimiter* l : {static_cast<RateLimiter*>(&base), static_cast<RateLimiter*>(&qps)}) {
        AcquireResult r = l->Acquire(int64_t{1} << 40);
        EXPECT_TRUE(r.ok) << "rate " << rate;
        EXPECT_EQ(r.timeToWait, base::Duration(0));
      }
    }
  }
}

TEST(RateLimiterTest, EnsureMin) {
  EXPECT_EQ(ensureMin(0, 1024), 0);
  EXPECT_EQ(ensureMin(-1, 1024), 0);
  EXPECT_EQ(ensureMin(500, 1024), 1024);
  EXPECT_EQ(ensureMin(4096, 1024), 4096);
}

TEST(RateLimiterTest, DefaultRateRaisedToMinimumWithThreeSecondBurst) {
  base::FakeClock clock;
  DefaultRateLimit limit(500, clock);  // 1024 B/s, burst 3072 B = 3 s
  EXPECT_TRUE(limit.Acquire(4096).ok);  // books 4 s
  AcquireResult r = limit.Acquire(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.timeToWait, Second);  // 4 s booked - 3 s burst
}

TEST(RateLimiterTest, QpsFiveAdmitsBurstAndRefusesTheNext) {
  base::FakeClock clock;
  QpsRateLimit limit(5, clock);
  // Fifteen requests of 200 ms fill the 3 s burst; the 16th passes because the booking is at the
  // limit, not beyond it.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(limit.Acquire(1).ok) << "request " << i + 1;
  AcquireResult r = limit.Acquire(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.timeToWait, 200 * Millisecond);
  // Refusals book nothing: the advised wait is all it takes.
  EXPECT_FALSE(limit.Acquire(1).ok);
  // One millisecond short of the advised wait must still be refused, which pins the boundary.
  clock.Advance(199 * Millisecond);
  EXPECT_FALSE(limit.Acquire(1).ok);
  clock.Advance(Millisecond);
  EXPECT_TRUE(limit.Acquire(1).ok);
}

TEST(RateLimiterTest, LargeRequestPassesAndHoldsBackTheNext) {
  base::FakeClock clock;
  DefaultRateLimit limit(1048576, clock);
  // Ten times the rate books 10 s although the burst is 3 s, so the next request waits 7 s. With a
  // power of two as rate the cost is exact in double.
  EXPECT_TRUE(limit.Acquire(10485760).ok);
  AcquireResult r = limit.Acquire(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.timeToWait, 7 * Second);
}

TEST(RateLimiterTest, AcquireZeroBooksNothing) {
  base::FakeClock clock;
  QpsRateLimit limit(5, clock);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(limit.Acquire(1).ok);  // 3 s booked: at the burst
  EXPECT_TRUE(limit.Acquire(0).ok);
  EXPECT_TRUE(limit.Acquire(1).ok);  // still admitted: the zero request booked nothing
  AcquireResult r = limit.Acquire(0);
  EXPECT_FALSE(r.ok);  // 3.2 s booked is past the burst
  EXPECT_EQ(r.timeToWait, 200 * Millisecond);
}

TEST(RateLimiterTest, IdleTimeEarnsNoCreditBeyondTheBurst) {
  base::FakeClock clock;
  QpsRateLimit limit(5, clock);
  ASSERT_TRUE(limit.Acquire(1).ok);
  clock.Advance(60 * Second);
  // The minute would pay for 300 requests, yet only the usual 16 pass, since booking restarts from
  // now.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(limit.Acquire(1).ok);
  EXPECT_FALSE(limit.Acquire(1).ok);
}

TEST(RateLimiterTest, DebtPersistsAcrossUpdate) {
  base::FakeClock clock;
  DefaultRateLimit limit(1048576, clock);
  ASSERT_TRUE(limit.Acquire(10485760).ok);  // 10 s booked
  limit.Update(0);
  // Unlimited requests return before the arrival time is touched, so they add nothing to the 10 s
  // already booked.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Acquire(1 << 30).ok);
  limit.Update(1048576);
  clock.Advance(2 * Second);
  AcquireResult r = limit.Acquire(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.timeToWait, 5 * Second);  // 10 s - 2 s passed - 3 s burst
  // A faster rate changes the burst time (3 s at any rate) but not the debt.
  limit.Update(2 * 1048576);
  r = limit.Acquire(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.timeToWait, 5 * Second);
}

TEST(RateLimiterTest, ConcurrentCallersShareTheBurstExactly) {
  base::FakeClock clock;  // never advanced: only the burst can be admitted
  QpsRateLimit limit(5, clock);
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (limit.Acquire(1).ok) admitted.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Out of 400 tries exactly 16 pass; an overwritten booking would let more through.
  EXPECT_EQ(admitted.load(), 16);
}

TEST(RateLimiterTest, ConcurrentUpdatesAndAcquires) {
  base::FakeClock clock;
  DefaultRateLimit limit(1 << 20, clock);
  std::atomic<bool> stop{false};
  std::thread updater([&] {
    for (int i = 0; !stop.load(); ++i) limit.Update(i % 2 ? 0 : 1 << 20);
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // The answer depends on which setting is in force at that moment, so it is not checked.
      for (int i = 0; i < 2000; ++i) (void)limit.Acquire(1024);
    });
  }
  for (auto& th : readers) th.join();
  // Set after the readers are joined, so updates can overlap their requests to the end.
  stop.store(true);
  updater.join();
  // Rate 0 makes the last answer certain whatever debt the threads left.
  limit.Update(0);
  EXPECT_TRUE(limit.Acquire(1).ok);
}

}  // namespace
}  // namespace common::reader
