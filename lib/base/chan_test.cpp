/*
 * Drives channels from several threads through sending, receiving, closing and cancelling, in the
 * unbuffered, bounded and unbounded forms. Thread lambdas hold the Chan by copy, so they share one
 * channel with the test body, and report back through atomics or through plain variables read
 * after a join. Short sleeps give threads time to block. The last stress tests check properties of
 * a whole run, order and conservation of values, because the interleaving differs each time.
 */
#include "lib/base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A ceiling for waits that should end far sooner; only a failing run uses it up.
constexpr auto kPatience = 10s;
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();  // a table entry, not a size

// Waits (bounded) until pred holds; for states another thread reaches "soon".
template <class Pred>
bool Eventually(Pred pred) {
  SteadyClock::time_point end = SteadyClock::now() + kPatience;
  // pred may act as well as look: the loop stops at the first true, so a TrySend used as pred
  // delivers its value once.
  while (!pred()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Chan, BoundedIsFifoAndBlocksWhenFull) {
  Chan<int> ch(2);
  EXPECT_EQ(ch.Cap(), 2u);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_EQ(ch.Len(), 2u);

  std::atomic<bool> sent{false};
  // The lambda is mutable because Send is not const and a by-copy capture otherwise is.
  std::thread sender([&, ch]() mutable {
    ch.Send(3);
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);  // still full
  // Taking 1 makes room and wakes the sender, whose 3 goes in behind the 2 still held.
  EXPECT_EQ(ch.Recv(), 1);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.TryRecv(), 3);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(Chan, UnboundedNeverBlocks) {
  auto ch = Chan<std::string>::Unbounded();
  EXPECT_EQ(ch.Cap(), std::numeric_limits<size_t>::max());
  // TrySend answers false on a full channel, so 10000 successes without a receiver show that no
  // bound applies.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(ch.TrySend(std::to_string(i)));
  EXPECT_EQ(ch.Len(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(ch.Recv(), std::to_string(i));
}

TEST(Chan, UnbufferedHandsOver) {
  Chan<int> ch(0);
  EXPECT_EQ(ch.Cap(), 0u);
  EXPECT_FALSE(ch.TrySend(1));  // no receiver waiting
  EXPECT_EQ(ch.TryRecv(), std::nullopt);

  // Send returns only once a receiver took the value.
  std::atomic<bool> sent{false};
  std::thread sender([&, ch]() mutable {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  // A waiting value stays in its sender's own variable, not in the buffer, so Len does not count
  // it.
  EXPECT_EQ(ch.Len(), 0u);
  EXPECT_EQ(ch.Recv(), 7);
  sender.join();
  EXPECT_TRUE(sent);

  // A waiting receiver lets TrySend through.
  std::optional<int> got;
  std::thread receiver([&, ch]() mutable { got = ch.Recv(); });
  // TrySend fails until the receiver has queued itself, and the test cannot see when that happens,
  // so it retries.
  EXPECT_TRUE(Eventually([&] { return ch.TrySend(8); }));
  // got is a plain variable; the join orders the receiver's write before the read below.
  receiver.join();
  EXPECT_EQ(got, 8);
}

TEST(Chan, CloseDrainsThenReportsClosed) {
  // At Close, capacity 5 is exactly full and 8 has room left: refusing 99 in the second case shows
  // that closed is tested before room.
  for (size_t cap : {size_t{5}, size_t{8}, kUnbounded}) {
    Chan<int> ch = cap == kUnbounded ? Chan<int>::Unbounded() : Chan<int>(cap);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ch.Send(i));
    ch.Close();
    ch.Close();
    EXPECT_TRUE(ch.IsClosed());
    EXPECT_FALSE(ch.Send(99));
    EXPECT_FALSE(ch.TrySend(99));
    EXPECT_EQ(ch.Send(Background(), 99), ErrChanClosed);
    EXPECT_EQ(ErrChanClosed.Message(), "send on closed channel");
    int v = -1;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(ch.Recv(Background(), v), RecvStatus::kValue);
      EXPECT_EQ(v, i);
    }
    EXPECT_EQ(ch.Recv(), std::nullopt);
    EXPECT_EQ(ch.TryRecv(), std::nullopt);
    EXPECT_EQ(ch.Recv(Background(), v), RecvStatus::kClosed);
  }
}

// Values sent during WaitClosed do not end it; only the close or the deadline does.
TEST(Chan, WaitClosedEndsOnCloseNotOnValues) {
  Chan<int> ch = Chan<int>::Unbounded();
  std::thread sender([ch]() mutable {
    for (int i = 0; i < 20; ++i) {
      ch.Send(i);
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  // The 20 sends are at least 2 ms apart, about 40 ms in all, so they normally fall well inside
  // the 120 ms wait.
  EXPECT_FALSE(ch.WaitClosed(start + 120ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
  sender.join();

  std::thread closer([ch]() mutable {
    std::this_thread::sleep_for(20ms);
    ch.Close();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(ch.WaitClosed(before + 30s));
  // WaitClosed rereads the closed flag after a timeout, so a missed wake-up would still give true
  // after 30 s. This limit is what catches it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  closer.join();
  // Closed already: no wait at all, and the values sent before still drain.
  EXPECT_TRUE(ch.WaitClosed(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(ch.Len(), 20u);
}

TEST(Chan, CloseReleasesBlockedSendersAndReceivers) {
  for (size_t cap : {size_t{0}, size_t{1}}) {
    Chan<int> ch(cap);
    // Capacity 1 has to be filled for senders to block; capacity 0 blocks them simply because
    // nobody receives.
    if (cap == 1) {
      ASSERT_TRUE(ch.Send(100));
    }
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
      senders.emplace_back([&, ch, i]() mutable {
        // Even senders use the bool overload, odd ones the context overload, so both report the
        // close.
        if (i % 2 == 0) {
          if (!ch.Send(i)) refused.fetch_add(1);
        } else {
          if (ch.Send(Background(), i) == ErrChanClosed) refused.fetch_add(1);
        }
      });
    }
    std::this_thread::sleep_for(20ms);
    // A sender that has not blocked yet finds the channel closed, so the count of 4 does not
    // depend on the sleep.
    ch.Close();
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused.load(), 4) << "cap " << cap;
    // What was in the buffer before Close still drains; the refused values never arrive.
    if (cap == 1) {
      EXPECT_EQ(ch.Recv(), 100);
    }
    EXPECT_EQ(ch.Recv(), std::nullopt);
  }

  Chan<int> ch(0);
  std::vector<std::thread> receivers;
  std::atomic<int> closed{0};
  for (int i = 0; i < 3; ++i) {
    receivers.emplace_back([&, ch, i]() mutable {
      int v;
      // Receiver 0 uses the optional overload, the others the status overload. v may stay
      // uninitialized, since kClosed does not write it.
      if (i == 0 ? !ch.Recv().has_value() : ch.Recv(Background(), v) == RecvStatus::kClosed) {
        closed.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  ch.Close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(closed.load(), 3);
}

TEST(Chan, RecvEndsOnCancelAndDeadline) {
  Chan<int> ch(1);
  int v = 0;

  auto [ctx, cancel] = WithCancel(Background());
  // The init-capture gives the thread its own CancelFunc; before C++20 a structured binding cannot
  // be captured by name.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(15ms);
    cancel();
  });
  EXPECT_EQ(ch.Recv(ctx, v), RecvStatus::kDone);
  canceller.join();

  SteadyClock::time_point start = SteadyClock::now();
  EXPECT_EQ(ch.Recv(Background(), v, SteadyClock::now() + 15ms), RecvStatus::kTimeout);
  EXPECT_GE(SteadyClock::now() - start, 15ms);

  // The context's own deadline ends the wait as kDone.
  auto [timed, c2] = WithTimeout(Background(), 15ms);
  // The wait wakes at the earlier of the two deadlines, here the context's 15 ms, and the context
  // is tested before the explicit deadline.
  EXPECT_EQ(ch.Recv(timed, v, SteadyClock::now() + kPatience), RecvStatus::kDone);
  EXPECT_EQ(timed.Err(), DeadlineExceeded);

  // A done context wins over a ready value; a passed deadline does not.
  ASSERT_TRUE(ch.Send(5));
  // ctx was cancelled above and stays done, so the 5 remains in the buffer for the next receive.
  EXPECT_EQ(ch.Recv(ctx, v), RecvStatus::kDone);
  EXPECT_EQ(ch.Recv(Background(), v, SteadyClock::now() - 1s), RecvStatus::kValue);
  EXPECT_EQ(v, 5);

  // Unbuffered: a value arriving before the deadline is received.
  Chan<int> rendezvous(0);
  std::thread sender([rendezvous]() mutable {
    std::this_thread::sleep_for(10ms);
    rendezvous.Send(9);
  });
  EXPECT_EQ(rendezvous.Recv(Background(), v, SteadyClock::now() + kPatience), RecvStatus::kValue);
  EXPECT_EQ(v, 9);
  sender.join();
}

TEST(Chan, SendEndsOnCancelAndDeadline) {
  for (size_t cap : {size_t{0}, size_t{1}}) {
    Chan<int> ch(cap);
    if (cap == 1) {
      ASSERT_TRUE(ch.Send(1));
    }
    auto [ctx, cancel] = WithCancel(Background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(15ms);
      cancel();
    });
    EXPECT_EQ(ch.Send(ctx, 2), Canceled);
    canceller.join();
    auto [timed, c2] = WithTimeout(Background(), 15ms);
    EXPECT_EQ(ch.Send(timed, 3), DeadlineExceeded);
    // The values given up on never arrive.
    if (cap == 1) {
      EXPECT_EQ(ch.TryRecv(), 1);
    }
    // With capacity 0 this also shows that the senders which gave up left the queue; a leftover
    // entry would be taken here.
    EXPECT_EQ(ch.TryRecv(), std::nullopt);
    EXPECT_EQ(ch.Send(ctx, 4), Canceled);  // done before: refused even with room
  }
}

// Producers send (producer, seq) pairs; consumers check that each producer's values come in
// order and that every value arrives exactly once.
TEST(Chan, ManyProducersManyConsumersKeepPerProducerOrder) {
  struct Item {
    int producer;
    int seq;
  };
  constexpr int kProducers = 4, kConsumers = 4, kItems = 1500;
  for (size_t cap : {size_t{0}, size_t{8}, kUnbounded}) {
    Chan<Item> ch = cap == kUnbounded ? Chan<Item>::Unbounded() : Chan<Item>(cap);
    // seen[c][p] is the last seq consumer c got from producer p; -1 lets seq 0 pass. Each consumer
    // writes only its own row and count, so no lock is needed.
    std::vector<std::vector<int>> seen(kConsumers, std::vector<int>(kProducers, -1));
    std::vector<int> counts(kConsumers, 0);
    std::atomic<bool> out_of_order{false};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([&, ch, c]() mutable {
        while (std::optional<Item> it = ch.Recv()) {
          // Gaps are normal, as other consumers take the values between: 0, 3, 7 is in order, 3
          // after 7 is not. Equality catches a repeat.
          if (it->seq <= seen[c][it->producer]) out_of_order = true;
          seen[c][it->producer] = it->seq;
          ++counts[c];
        }
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([ch, p]() mutable {
        for (int i = 0; i < kItems; ++i) ch.Send(Item{p, i});
      });
    }
    // The order matters: closing before the producers finish would refuse some sends, and the
    // consumers' loops end only after Close.
    for (auto& t : producers) t.join();
    ch.Close();
    for (auto& t : consumers) t.join();
    int total = 0;
    for (int n : counts) total += n;
    EXPECT_FALSE(out_of_order) << "cap " << cap;
    EXPECT_EQ(total, kProducers * kItems) << "cap " << cap;
  }
}

// Senders and receivers give up on a shared context while values are in flight: every value a
// Send reported as sent is received exactly once, and no other value is.
TEST(Chan, CancellationNeverLosesOrInventsValues) {
  for (size_t cap : {size_t{0}, size_t{4}, kUnbounded}) {
    for (int round = 0; round < 5; ++round) {
      Chan<int> ch = cap == kUnbounded ? Chan<int>::Unbounded() : Chan<int>(cap);
      auto [ctx, cancel] = WithCancel(Background());
      std::atomic<long> sent_sum{0}, recv_sum{0};
      std::vector<std::thread> threads;
      for (int p = 0; p < 3; ++p) {
        threads.emplace_back([&, ch, ctx = ctx, p]() mutable {
          for (int i = 1;; ++i) {
            // Sender 2 starts at 2000001, so senders' values do not overlap below a million sends
            // each, and a lost or repeated value shifts the sum.
            int v = p * 1000000 + i;
            // An error means the value did not go in, so it must stay out of the sum.
            if (ch.Send(ctx, v)) break;
            sent_sum.fetch_add(v);
          }
        });
      }
      for (int c = 0; c < 3; ++c) {
        threads.emplace_back([&, ch, ctx = ctx]() mutable {
          int v;
          while (ch.Recv(ctx, v) == RecvStatus::kValue) recv_sum.fetch_add(v);
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + round * 2));
      cancel();
      // Receivers stop at the cancel even if values are buffered. Those were reported as sent, so
      // the drain after the joins has to count them.
      for (auto& t : threads) t.join();
      while (std::optional<int> v = ch.TryRecv()) recv_sum.fetch_add(*v);
      EXPECT_EQ(sent_sum.load(), recv_sum.load()) << "cap " << cap << " round " << round;
    }
  }
}

// unique_ptr cannot be copied, so this compiles only while both the send and the receive path move
// the value.
TEST(Chan, MoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.Send(std::make_unique<int>(3)));
  std::unique_ptr<int> out;
  ASSERT_EQ(ch.Recv(Background(), out), RecvStatus::kValue);
  EXPECT_EQ(*out, 3);
}

}  // namespace
}  // namespace base
