#include "lib/utils/concurrency/gopool/gopool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/thread.h"

namespace utils::concurrency::gopool {
namespace {

template <class F>
bool Eventually(F f) {
  for (int i = 0; i < 3000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return open; });
  }
};

TEST(AgedGoPoolTest, IdleWorkerTakesTheNextTask) {
  auto pool = NewGoPool("idle");  // 60 s age: no worker retires during the test
  std::atomic<int> ran{0};
  pool->Go([&] { ran++; });
  ASSERT_TRUE(Eventually([&] { return ran.load() == 1 && pool->IdleWorkers() == 1; }));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Eventually([&] { return pool->IdleWorkers() == 1; }));
    pool->Go([&] { ran++; });
    ASSERT_TRUE(Eventually([&] { return ran.load() == 2 + i; }));
    EXPECT_EQ(pool->CurrentWorkers(), 1);  // the idle worker took it; none started
  }
}

TEST(AgedGoPoolTest, WorkersRetireByAgeAndTheTickerStops) {
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(50);
  auto pool = NewGoPool("age", &opt);
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) pool->Go([&] { ran++; });
  ASSERT_TRUE(Eventually([&] { return ran.load() == 4; }));
  EXPECT_TRUE(Eventually([&] { return pool->CurrentWorkers() == 0; }));
  EXPECT_TRUE(Eventually([&] { return pool->UnixMilli() == 0; }));
  // A later worker starts a new ticker.
  pool->Go([&] { ran++; });
  EXPECT_TRUE(Eventually([&] { return ran.load() == 5; }));
  EXPECT_TRUE(Eventually([&] { return pool->CurrentWorkers() == 0 && pool->UnixMilli() == 0; }));
}

TEST(AgedGoPoolTest, TaskHandedToAWorkerThatRetiresIsStillRun) {
  // Workers retire after a millisecond and the ticker wakes them every millisecond: tasks
  // keep arriving while an idle worker, promised one of them, takes the ticker's wake-up
  // first and retires.
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(1);
  auto pool = NewGoPool("retiring", &opt);
  std::mutex mu;
  std::condition_variable cv;
  int ran = 0;
  for (int i = 1; i <= 3000; ++i) {
    pool->Go([&] {
      std::lock_guard<std::mutex> l(mu);
      ++ran;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(2), [&] { return ran == i; }))
        << "task " << i << " was queued and never run";
    l.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(i % 1500));
  }
}

TEST(AgedGoPoolTest, FullQueueRunsOnItsOwnThread) {
  Option opt;
  opt.TaskChanBuffer = 0;  // always full
  auto pool = NewGoPool("full", &opt);
  Latch hold;
  std::atomic<int> ran{0};
  pool->Go([&] { hold.Wait(); ran++; });
  Latch second;
  pool->Go([&] { second.Open(); ran++; });  // runs although the first still blocks
  second.Wait();
  EXPECT_EQ(pool->CurrentWorkers(), 0);  // outside the pool, not counted
  hold.Open();
  EXPECT_TRUE(Eventually([&] { return ran.load() == 2; }));
}

TEST(AgedGoPoolTest, TickPeriodAndDefaults) {
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(50);
  EXPECT_EQ(NewGoPool("t", &opt)->TickPeriod().Nanoseconds(), 1'000'000);
  EXPECT_EQ(NewGoPool("d")->TickPeriod().Nanoseconds(), 600'000'000);
  Option d = DefaultOption();
  EXPECT_EQ(d.MaxIdleWorkers, 1000);
  EXPECT_EQ(d.TaskChanBuffer, 1000);
}

TEST(AgedGoPoolTest, PanicIsReportedAndWorkerGoesOn) {
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(100);
  auto pool = NewGoPool("__default__", &opt);
  Latch first, done;
  testing::internal::CaptureStderr();
  pool->Go([&] {
    first.Open();
    base::ThrowPanic("bad value");
  });
  first.Wait();
  pool->Go([&] { done.Open(); });
  done.Wait();
  ASSERT_TRUE(Eventually([&] { return pool->CurrentWorkers() == 0; }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("GOPOOL: panic in pool: __default__: bad value: "), std::string::npos) << err;
}

// Starts n workers in pool and waits until all of them wait for a task.
void StartIdleWorkers(GoPool& pool, int n) {
  auto together = std::make_shared<Latch>();
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < n; ++i) {
    pool.Go([together, started] {
      (*started)++;
      together->Wait();  // keeps each task on a worker of its own
    });
  }
  ASSERT_TRUE(Eventually([&] { return started->load() == n; }));
  together->Open();
  ASSERT_TRUE(Eventually([&] { return pool.IdleWorkers() == n; }));
}

TEST(AgedGoPoolTest, ATaskQueuedWhileEveryWorkerBlocksIsRun) {
  // Idle workers are handed the first tasks of a burst of tasks that block (handlers waiting
  // for a peer that never reads); the workers started for the rest come in while the idle ones
  // are still waking. Every task of the burst runs, and so does a quick one that comes after
  // it, though every worker blocks.
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(100);
  constexpr int kIdle = 4;
  constexpr int kBlocking = 16;
  std::vector<std::shared_ptr<GoPool>> pools;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    auto pool = NewGoPool("blocked", &opt);
    pools.push_back(pool);
    StartIdleWorkers(*pool, kIdle);
    auto hold = std::make_shared<Latch>();
    auto blocked = std::make_shared<std::atomic<int>>(0);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < kBlocking; ++i) {
      pool->Go([hold, blocked] {
        (*blocked)++;
        hold->Wait();
      });
    }
    bool allBlocked = Eventually([&] { return blocked->load() == kBlocking; });
    pool->Go([ran] { ran->store(true); });
    bool quickRan = Eventually([&] { return ran->load(); });
    std::string state = base::Sprintf("%d blocked, queue %d, idle %d, workers %d",
                                      blocked->load(), pool->QueueLen(), pool->IdleWorkers(),
                                      pool->CurrentWorkers());
    hold->Open();
    ASSERT_TRUE(allBlocked) << "a blocking task was never run; " << state;
    ASSERT_TRUE(quickRan) << "queued behind blocked workers; " << state;
  }
  // Released, they all retire at their age.
  for (auto& pool : pools) EXPECT_TRUE(Eventually([&] { return pool->CurrentWorkers() == 0; }));
}

TEST(AgedGoPoolTest, NoThreadForAWorkerRunsTheTaskAndReturns) {
  auto pool = NewGoPool("nothread");  // 60 s age: a worker run by the caller would keep it
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto returned = std::make_shared<std::atomic<bool>>(false);
  base::FailThreadStartsForTest("gopool", 1);
  std::thread caller([pool, ran, returned] {
    pool->Go([ran] { ran->store(true); });
    returned->store(true);
  });
  bool ok = Eventually([&] { return returned->load(); });
  if (ok) {
    caller.join();
  } else {
    caller.detach();
  }
  ASSERT_TRUE(ok) << "Go kept the caller";
  EXPECT_TRUE(ran->load());
  EXPECT_EQ(pool->CurrentWorkers(), 0);
  EXPECT_EQ(pool->QueueLen(), 0u);
}

template <class F>
bool EventuallyWithin(std::chrono::milliseconds bound, F f) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

TEST(AgedGoPoolTest, ManyProducersRunEveryTaskOnce) {
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(10);
  opt.MaxIdleWorkers = 8;  // the rest serve a task and go
  opt.TaskChanBuffer = 64;  // a burst fills it: some tasks run on threads of their own
  auto pool = NewGoPool("producers", &opt);
  constexpr int kProducers = 16;
#if defined(__SANITIZE_ADDRESS__)
  // Every task the queue has no room for runs on a thread of its own, and the address
  // sanitizer's threads are heavy: fewer tasks keep its allocator within bounds.
  constexpr int kTasks = 1'000;
#else
  constexpr int kTasks = 10'000;
#endif
  auto runs = std::make_shared<std::vector<std::atomic<int>>>(kProducers * kTasks);
  auto total = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([pool, runs, total, p] {
      for (int i = 0; i < kTasks; ++i) {
        int slot = p * kTasks + i;
        pool->Go([runs, total, slot] {
          (*runs)[slot]++;
          (*total)++;
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(EventuallyWithin(std::chrono::seconds(60),
                               [&] { return total->load() == kProducers * kTasks; }))
      << total->load() << " of " << kProducers * kTasks << " ran; queue " << pool->QueueLen();
  int wrong = 0;
  for (auto& r : *runs) wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(EventuallyWithin(std::chrono::seconds(10), [&] {
    return pool->CurrentWorkers() == 0 && pool->UnixMilli() == 0;
  })) << pool->CurrentWorkers() << " workers left";
}

// Bursts from a few producers, each followed by a wait for every worker to retire.
void BurstsThenRetire(std::chrono::milliseconds age, int rounds) {
  Option opt;
  opt.WorkerMaxAge = age;
  auto pool = NewGoPool("bursts", &opt);
  auto ran = std::make_shared<std::atomic<int>>(0);
  int want = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([pool, ran, p, round] {
        for (int i = 0; i < 8; ++i) {
          pool->Go([ran] { (*ran)++; });
          if ((i + p + round) % 3 == 0) std::this_thread::yield();
        }
      });
    }
    for (auto& t : producers) t.join();
    want += 32;
    auto bound = std::max<std::chrono::milliseconds>(age * 20, std::chrono::seconds(3));
    ASSERT_TRUE(EventuallyWithin(bound, [&] { return ran->load() == want; }))
        << ran->load() << " of " << want << " ran";
    ASSERT_TRUE(EventuallyWithin(bound, [&] { return pool->CurrentWorkers() == 0; }))
        << pool->CurrentWorkers() << " workers outlived their age; ticker "
        << pool->UnixMilli();
  }
}

TEST(AgedGoPoolTest, IdleWorkersRetireAfterBurstsShortAge) {
  BurstsThenRetire(std::chrono::milliseconds(1), 300);
}

TEST(AgedGoPoolTest, IdleWorkersRetireAfterBursts10ms) {
  BurstsThenRetire(std::chrono::milliseconds(10), 50);
}

TEST(AgedGoPoolTest, IdleWorkersRetireAfterBursts100ms) {
  BurstsThenRetire(std::chrono::milliseconds(100), 5);
}

TEST(AgedGoPoolTest, IdleWorkersRetireAfterBursts1s) {
  BurstsThenRetire(std::chrono::seconds(1), 2);
}

TEST(AgedGoPoolTest, NoThreadForTheTickerStillRetiresTheWorker) {
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(10);
  auto pool = NewGoPool("noticker", &opt);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // The worker starts the ticker once this task returns: that start fails.
  pool->Go([ran] {
    base::FailThreadStartsForTest("gopool", 1);
    ran->store(true);
  });
  ASSERT_TRUE(Eventually([&] { return ran->load(); }));
  EXPECT_TRUE(Eventually([&] { return pool->CurrentWorkers() == 0; }))
      << "an idle worker outlived its age with no ticker to wake it";
  // The pool still serves tasks afterwards.
  pool->Go([ran] { ran->store(false); });
  EXPECT_TRUE(Eventually([&] { return !ran->load(); }));
  EXPECT_TRUE(Eventually([&] { return pool->CurrentWorkers() == 0; }));
}

TEST(AgedGoPoolTest, NoThreadForAFullQueueTaskRunsItOnTheCaller) {
  Option opt;
  opt.TaskChanBuffer = 0;
  auto pool = NewGoPool("fullnothread", &opt);
  bool ran = false;
  base::FailThreadStartsForTest("gopool", 1);
  pool->Go([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(pool->CurrentWorkers(), 0);
}

TEST(AgedGoPoolTest, RecursiveGoOnThePoolRunsEveryTask) {
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(10);
  opt.MaxIdleWorkers = 4;
  opt.TaskChanBuffer = 16;
  auto pool = NewGoPool("recursive", &opt);
  auto ran = std::make_shared<std::atomic<int>>(0);
  constexpr int kDepth = 3000;
  auto step = std::make_shared<std::function<void(int)>>();
  std::weak_ptr<std::function<void(int)>> weak = step;
  *step = [pool, ran, weak](int left) {
    (*ran)++;
    auto next = weak.lock();
    if (left > 0 && next) pool->Go([next, left] { (*next)(left - 1); });
  };
  pool->Go([step] { (*step)(kDepth - 1); });
  EXPECT_TRUE(EventuallyWithin(std::chrono::seconds(30), [&] { return ran->load() == kDepth; }))
      << ran->load() << " of " << kDepth;
  EXPECT_TRUE(EventuallyWithin(std::chrono::seconds(10),
                               [&] { return pool->CurrentWorkers() == 0; }));
}

TEST(AgedGoPoolTest, PoolReleasedWhileWorkersRunFinishesItsTasks) {
  Option opt;
  opt.WorkerMaxAge = std::chrono::milliseconds(10);
  auto ran = std::make_shared<std::atomic<int>>(0);
  uint64_t mark = base::ThreadsStarted();
  {
    auto pool = NewGoPool("released", &opt);
    for (int i = 0; i < 100; ++i) pool->Go([ran] { (*ran)++; });
  }
  EXPECT_TRUE(Eventually([&] { return ran->load() == 100; }));
  EXPECT_TRUE(base::WaitThreadsEnded(mark, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace utils::concurrency::gopool
