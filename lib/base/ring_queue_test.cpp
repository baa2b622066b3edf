#include "lib/base/ring_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>

namespace base {
namespace {

// Seeded runs of pushes and pops, with bursts that make it grow and wrap, against std::deque.
TEST(RingQueue, KeepsDequeOrderThroughGrowthAndWrap) {
  std::mt19937 rng(7);
  RingQueue<int> ring;
  std::deque<int> ref;
  int next = 0;
  for (int step = 0; step < 200000; ++step) {
    bool burst = (step / 1000) % 3 == 0;  // phases that mostly push
    if (ref.empty() || rng() % 100 < (burst ? 70u : 45u)) {
      ring.push_back(next);
      ref.push_back(next);
      ++next;
    } else {
      ASSERT_EQ(ring.front(), ref.front()) << "step " << step;
      ring.pop_front();
      ref.pop_front();
    }
    ASSERT_EQ(ring.size(), ref.size());
    ASSERT_EQ(ring.empty(), ref.empty());
  }
}

TEST(RingQueue, MoveOnlyValuesAndStorageGivenBackWhenDrained) {
  RingQueue<std::unique_ptr<int>> ring;
  for (int i = 0; i < 1000; ++i) ring.push_back(std::make_unique<int>(i));
  EXPECT_GE(ring.capacity(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(*ring.front(), i);
    ring.pop_front();
  }
  EXPECT_EQ(ring.capacity(), 0u);  // a large queue that drained holds nothing
  for (int i = 0; i < 10; ++i) ring.push_back(std::make_unique<int>(i));
  for (int i = 0; i < 10; ++i) ring.pop_front();
  EXPECT_GT(ring.capacity(), 0u);  // a small one keeps its slots for the next values
}

}  // namespace
}  // namespace base
