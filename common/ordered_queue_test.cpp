/*
 * Exercises the queue through its public calls, first on one thread and then with producers or a
 * consumer on threads of their own. Each test takes slots with Enqueue, marks them ready in a
 * chosen order and checks what Dequeue or TryDequeue hands out. The threaded tests sleep briefly
 * to let the other thread block, and join it before reading what it wrote.
 */
#include "common/ordered_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(OrderedQueue, DeliversInSlotOrderOnceReady) {
  auto q = NewOrderedQueue<std::string>(0);
  EXPECT_EQ(*q->Enqueue("a"), 0);
  EXPECT_EQ(*q->Enqueue("b"), 1);
  EXPECT_EQ(*q->Enqueue("c"), 2);
  EXPECT_EQ(q->Len(), 3);

  // Slot 1 is ready but slot 0 is not, so nothing may come out yet.
  ASSERT_FALSE(q->MarkItemReady(1));
  auto none = q->TryDequeue();
  EXPECT_FALSE(none.item);
  EXPECT_FALSE(none.closed);

  ASSERT_FALSE(q->MarkItemReady(0));
  EXPECT_EQ(q->Dequeue(), "a");
  EXPECT_EQ(q->Dequeue(), "b");
  EXPECT_EQ(q->Len(), 1);
}

TEST(OrderedQueue, MarkErrors) {
  auto q = NewOrderedQueue<int>(0);
  int64_t n = *q->Enqueue(7);
  EXPECT_TRUE(base::Is(q->MarkItemReady(5), ErrItemNotFound));
  ASSERT_FALSE(q->MarkItemReady(n));
  EXPECT_TRUE(base::Is(q->MarkItemReady(n), ErrItemAlreadyReady));
  EXPECT_EQ(q->Dequeue(), 7);
  // Delivery erases the slot, so its number is now unknown rather than already ready.
  EXPECT_TRUE(base::Is(q->MarkItemReady(n), ErrItemNotFound)) << "already delivered";
  EXPECT_EQ(ErrQueueClosed.Message(), "queue is closed");
  EXPECT_EQ(ErrItemNotFound.Message(), "item not found");
  EXPECT_EQ(ErrItemAlreadyReady.Message(), "item already ready");
}

TEST(OrderedQueue, CapacityMakesProducersWaitForADelivery) {
  auto q = NewOrderedQueue<int>(2);
  ASSERT_TRUE(q->Enqueue(0).ok());
  ASSERT_TRUE(q->Enqueue(1).ok());
  std::atomic<bool> third_done{false};
  std::thread producer([&] {
    EXPECT_EQ(*q->Enqueue(2), 2);
    third_done = true;
  });
  // A producer that has not run yet also leaves third_done false, so a slow machine cannot fail
  // this check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_done);
  // Marking alone makes no room; the Dequeue after it lowers the length from 2 to 1 and wakes the
  // producer.
  ASSERT_FALSE(q->MarkItemReady(0));
  EXPECT_EQ(q->Dequeue(), 0);
  producer.join();
  EXPECT_TRUE(third_done);
}

TEST(OrderedQueue, CloseFailsWaitingAndLaterProducers) {
  auto q = NewOrderedQueue<int>(1);
  ASSERT_TRUE(q->Enqueue(0).ok());
  std::thread producer([&] {
    auto r = q->Enqueue(1);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.err(), ErrQueueClosed));
  });
  // The single slot stays held, so the producer gets ErrQueueClosed whether it was already waiting
  // or starts after Close.
  std::this_thread::sleep_for(20ms);
  q->Close();
  producer.join();
  q->Close();  // a second close changes nothing
  EXPECT_TRUE(q->IsClosed());
  EXPECT_TRUE(base::Is(q->Enqueue(5).err(), ErrQueueClosed));

  // Held slots are still delivered after Close, then closed is reported.
  auto held = q->TryDequeue();
  EXPECT_FALSE(held.item);
  EXPECT_FALSE(held.closed) << "slot 0 is held but not ready";
  ASSERT_FALSE(q->MarkItemReady(0));
  EXPECT_EQ(q->Dequeue(), 0);
  EXPECT_EQ(q->Dequeue(), std::nullopt);
  auto end = q->TryDequeue();
  EXPECT_FALSE(end.item);
  EXPECT_TRUE(end.closed);
}

TEST(OrderedQueue, ConcurrentProducersAreDeliveredInOrder) {
  auto q = NewOrderedQueue<int64_t>(16);
  constexpr int kProducers = 8, kPerProducer = 200;
  std::mutex mu;
  std::unordered_map<int64_t, int64_t> assigned;  // slot number -> item
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::mt19937 rng(p);
      for (int i = 0; i < kPerProducer; ++i) {
        // Unique per producer and step, since i stays below 1000: p = 3 and i = 7 give 3007.
        int64_t item = p * 1000 + i;
        auto seq = q->Enqueue(item);
        ASSERT_TRUE(seq.ok());
        {
          std::lock_guard<std::mutex> g(mu);
          assigned[*seq] = item;
        }
        if (rng() % 2) std::this_thread::yield();
        ASSERT_FALSE(q->MarkItemReady(*seq));
      }
    });
  }
  // Closing needs its own thread: with 16 slots the producers finish only while this thread keeps
  // dequeuing, and the loop below ends only after Close.
  std::thread closer([&] {
    for (auto& t : producers) t.join();
    q->Close();
  });
  std::vector<int64_t> got;
  while (auto v = q->Dequeue()) got.push_back(*v);
  closer.join();
  ASSERT_EQ(got.size(), size_t{kProducers * kPerProducer});
  // Reading assigned without mu is fine here, because closer joined every producer and was itself
  // joined.
  for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], assigned[int64_t(k)]) << "slot " << k;
}

TEST(OrderedQueue, DequeueWakesWhenTheHeadBecomesReady) {
  auto q = NewOrderedQueue<int>(0);
  int64_t a = *q->Enqueue(10);
  int64_t b = *q->Enqueue(11);
  std::vector<int> got;
  std::thread consumer([&] {
    while (auto v = q->Dequeue()) got.push_back(*v);
  });
  // This wakes the consumer, which finds slot 0 still not ready and waits again.
  ASSERT_FALSE(q->MarkItemReady(b));
  std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(q->MarkItemReady(a));
  q->Close();
  consumer.join();
  EXPECT_EQ(got, (std::vector<int>{10, 11}));
}

}  // namespace
}  // namespace common
