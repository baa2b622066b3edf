/*
 * Drives queues made without a metric, so no status is counted, and reads the list through
 * getNext. Covers node identity by suffix and type, refused values, removal and concurrent first
 * values.
 */
#include "lib/metrics_core/queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace metrics_core {
namespace {

// Leaves out the head. getNext unlinks nodes marked deleted, so they are not counted either.
size_t nodeCount(queue& q) {
  size_t n = 0;
  for (qNode* p = q.getHead();;) {
    auto [next, ok] = p->getNext(q);
    if (!ok) return n;
    ++n;
    p = next;
  }
}

// Zero-based after the head; the list must hold at least i + 1 nodes, or the walk ends in a null
// pointer.
qNode* nth(queue& q, size_t i) {
  qNode* p = q.getHead();
  for (size_t k = 0; k <= i; ++k) p = p->getNext(q).first;
  return p;
}

TEST(MetricsQueue, OneNodePerSuffixAndTypeAndSuffixChecks) {
  queue q(nullptr);
  EXPECT_FALSE(q.mergeOrInsert(WithSuffix("").IncrCounter(1)));
  EXPECT_FALSE(q.mergeOrInsert(WithSuffix("").IncrCounter(2)));
  EXPECT_EQ(nodeCount(q), 1u);
  EXPECT_FALSE(q.mergeOrInsert(WithSuffix("").Store(5)));
  EXPECT_FALSE(q.mergeOrInsert(WithSuffix("b").IncrCounter(1)));
  EXPECT_EQ(nodeCount(q), 3u);
  base::Error bad = q.mergeOrInsert(WithSuffix("bad suffix").IncrCounter(1));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message(), "invalid metric name suffix: bad suffix");
  Value untyped;
  EXPECT_EQ(q.mergeOrInsert(untyped).Message(), "wrong metric type");
  EXPECT_EQ(nodeCount(q), 3u);
  // Both unsuffixed increments went into the first node: 1 + 2 = 3.
  EXPECT_EQ(nth(q, 0)->marshal(1).front().values, std::vector<double>{3});
}

TEST(MetricsQueue, RemoveAndNeverPackedNodes) {
  queue q(nullptr);
  ASSERT_FALSE(q.mergeOrInsert(WithSuffix("a").IncrCounter(1)));
  ASSERT_FALSE(q.mergeOrInsert(WithSuffix("b").IncrCounter(1)));
  EXPECT_FALSE(q.remove(q.getHead(), nullptr));
  qNode* a = nth(q, 0);
  EXPECT_EQ(a->getLastActiveTime(), 0);
  (void)a->marshal(42);
  EXPECT_EQ(a->getLastActiveTime(), 42);
  EXPECT_TRUE(q.remove(a, q.getHead()));
  // A second removal is refused because the mark is already set.
  EXPECT_FALSE(q.remove(a, q.getHead()));
  EXPECT_EQ(nodeCount(q), 1u);
  EXPECT_EQ(nth(q, 0)->getReservoir()->getSuffix(), "b");
  // A removed node's field comes back as a new node at the end.
  ASSERT_FALSE(q.mergeOrInsert(WithSuffix("a").IncrCounter(7)));
  EXPECT_EQ(nodeCount(q), 2u);
  // 7 and not 8: the total of the removed node is not carried over.
  EXPECT_EQ(nth(q, 1)->marshal(1).front().values, std::vector<double>{7});
}

TEST(MetricsQueue, ManyThreadsFirstValueOfOneFieldMakeOneNode) {
  for (int round = 0; round < 20; ++round) {
    queue q(nullptr);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) {
      ts.emplace_back([&] {
        for (int i = 0; i < 100; ++i) EXPECT_FALSE(q.mergeOrInsert(WithSuffix("x").IncrCounter(1)));
      });
    }
    for (auto& t : ts) t.join();
    ASSERT_EQ(nodeCount(q), 1u);
    // 8 threads times 100 increments, so a lost first value would show as less than 800.
    EXPECT_EQ(nth(q, 0)->marshal(1).front().values, std::vector<double>{800});
  }
}

}  // namespace
}  // namespace metrics_core
