#include "lib/utils/lang/fastrand/fastrand.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/panic.h"

namespace utils::lang::fastrand {
namespace {

std::string PanicMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::Panic& p) {
    return p.Value();
  }
  return "no panic";
}

TEST(Fastrand, NonPositiveBoundsPanicWithTheirOwnText) {
  EXPECT_EQ(PanicMessage([] { Intn(0); }), "invalid argument to Intn");
  EXPECT_EQ(PanicMessage([] { Intn(-3); }), "invalid argument to Intn");
  EXPECT_EQ(PanicMessage([] { Int31n(0); }), "invalid argument to Int31n");
  EXPECT_EQ(PanicMessage([] { Int31n(-1); }), "invalid argument to Int31n");
  EXPECT_EQ(PanicMessage([] { Int63n(0); }), "invalid argument to Int63n");
  EXPECT_EQ(PanicMessage([] { Int63n(INT64_MIN); }), "invalid argument to Int63n");
}

TEST(Fastrand, BoundOfOneAlwaysGivesZero) {
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(Intn(1), 0);
    EXPECT_EQ(Int31n(1), 0);
    EXPECT_EQ(Int63n(1), 0);
    EXPECT_EQ(Uint32n(1), 0u);
    EXPECT_EQ(Uint32n(0), 0u);
  }
}

TEST(Fastrand, ResultsStayBelowTheBoundOnBothIntnPaths) {
  const std::vector<int64_t> bounds = {2, 3, 7, 1000, 0x7fffffff, 0x80000000ll, 0x80000001ll,
                                       (int64_t{1} << 62) + 1, INT64_MAX};
  for (int64_t n : bounds) {
    for (int i = 0; i < 2000; i++) {
      int64_t v = Intn(n);
      ASSERT_GE(v, 0) << n;
      ASSERT_LT(v, n) << n;
      int64_t w = Int63n(n);
      ASSERT_GE(w, 0) << n;
      ASSERT_LT(w, n) << n;
    }
  }
  for (int i = 0; i < 2000; i++) {
    int32_t v = Int31n(0x7fffffff);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 0x7fffffff);
    ASSERT_LT(Uint32n(5), 5u);
  }
}

TEST(Fastrand, Int63HasTopBitClearAndValuesVary) {
  std::set<int64_t> seen;
  for (int i = 0; i < 1000; i++) {
    int64_t v = Int63();
    ASSERT_GE(v, 0);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 990u);
}

TEST(Fastrand, SmallBoundsAreRoughlyUniform) {
  // Uint32n(4) drives the skip-list level draw; Int31n(3) takes the rejection step.
  std::array<int, 4> by4{};
  std::array<int, 3> by3{};
  const int draws = 40000;
  for (int i = 0; i < draws; i++) {
    by4[Uint32n(4)]++;
    by3[Int31n(3)]++;
  }
  for (int c : by4) EXPECT_NEAR(c, draws / 4, draws / 40);
  for (int c : by3) EXPECT_NEAR(c, draws / 3, draws / 30);
}

TEST(Fastrand, ThreadsDrawIndependently) {
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < 64; i++) got[t].push_back(Uint32());
    });
  }
  for (auto& th : threads) th.join();
  for (int a = 0; a < 4; a++) {
    for (int b = a + 1; b < 4; b++) EXPECT_NE(got[a], got[b]);
  }
}

}  // namespace
}  // namespace utils::lang::fastrand
