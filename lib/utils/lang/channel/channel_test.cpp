/*
 * Exercises the channel in both modes: order, counters, closing, and waits bounded by a context or
 * deadline. Each test builds a channel with New, feeds it through Input and reads through a
 * Receiver, which shares the same state and so outlives the handle.
 */
#include "lib/utils/lang/channel/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace utils::lang::channel {
namespace {

using namespace std::chrono_literals;

TEST(Channel, NonBlockingInputNeverWaits) {
  auto ch = New<int>({WithNonBlock()});
  for (int i = 0; i < 1000000; ++i) ch->Input(i);
  EXPECT_EQ(ch->Len(), 1000000);
  auto out = ch->Output();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out.Recv(), i);
}

// The blocking queue has room for defaultMinSize + 1 = 2 items, so the third Input waits until one
// is received.
TEST(Channel, BlockingModeHoldsTwoItemsWithoutAReader) {
  auto ch = New<int>();
  ch->Input(1);
  ch->Input(2);
  std::atomic<bool> third{false};
  std::thread producer([&] {
    ch->Input(3);
    third = true;
  });
  // Gives the producer time to reach the blocked Input; the check after it can only catch an Input
  // that returned too early.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(third);
  EXPECT_EQ(ch->Output().Recv(), 1);
  // Joining first guarantees that the store to third has happened before it is checked.
  producer.join();
  EXPECT_TRUE(third);
}

TEST(Channel, StatsAndLen) {
  auto ch = New<int>({WithNonBlock()});
  for (int i = 0; i < 3; ++i) ch->Input(i);
  auto out = ch->Output();
  out.Recv();
  out.Recv();
  EXPECT_EQ(ch->Stats(), (std::pair<uint64_t, uint64_t>{3, 2}));
  EXPECT_EQ(ch->Len(), 1);
}

TEST(Channel, CloseDrainsAcceptedItemsThenEnds) {
  auto ch = New<int>({WithNonBlock()});
  for (int i = 0; i < 5; ++i) ch->Input(i);
  ch->Close();
  ch->Close();  // the second call does nothing
  ch->Input(99);
  // Input counts the item before sending and takes the count back when Send fails, so the total
  // returns to 5.
  EXPECT_EQ(ch->Stats().first, 5u) << "an input after Close is dropped";
  auto out = ch->Output();
  std::vector<int> got;
  while (auto v = out.Recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Close wakes the waiting Input, whose item is dropped and uncounted: 1 and 2 are still delivered,
// 3 never is.
TEST(Channel, BlockedProducerReturnsOnClose) {
  auto ch = New<int>();
  ch->Input(1);
  ch->Input(2);
  std::thread producer([&] { ch->Input(3); });
  std::this_thread::sleep_for(20ms);
  ch->Close();
  producer.join();
  EXPECT_EQ(ch->Stats().first, 2u);
  auto out = ch->Output();
  EXPECT_EQ(out.Recv(), 1);
  EXPECT_EQ(out.Recv(), 2);
  EXPECT_EQ(out.Recv(), std::nullopt);
}

TEST(Channel, DroppingTheLastHandleClosesIt) {
  auto ch = New<int>({WithNonBlock()});
  ch->Input(7);
  auto out = ch->Output();
  // The deleter set in New closes the channel here, while out keeps the queue alive for draining.
  ch.reset();
  EXPECT_EQ(out.Recv(), 7);
  EXPECT_EQ(out.Recv(), std::nullopt);
}

TEST(Channel, ReadersWaitWithContextAndDeadline) {
  auto ch = New<int>({WithNonBlock()});
  auto out = ch->Output();
  int v = 0;
  auto st = out.Recv(base::Background(), v, std::chrono::steady_clock::now() + 10ms);
  EXPECT_EQ(st, Receiver<int>::RecvStatus::kTimeout);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // The queue is still empty here, so the cancelled context is what ends the wait.
  EXPECT_EQ(out.Recv(ctx, v), Receiver<int>::RecvStatus::kDone);
  ch->Input(5);
  EXPECT_EQ(out.Recv(base::Background(), v), Receiver<int>::RecvStatus::kValue);
  EXPECT_EQ(v, 5);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  auto ch = New<std::pair<int, int>>({WithNonBlock()});
  constexpr int kProducers = 8, kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) ch->Input({p, i});
    });
  }
  // The next number expected from each producer; items of different producers may interleave
  // freely, but each producer's own must arrive in sequence.
  std::vector<int> next(kProducers, 0);
  auto out = ch->Output();
  for (int n = 0; n < kProducers * kEach; ++n) {
    auto v = out.Recv();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->second, next[v->first]++);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(ch->Len(), 0);
}

}  // namespace
}  // namespace utils::lang::channel
