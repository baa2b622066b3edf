/*
 * Runs the pool with real threads and checks what callers can observe: blocking at capacity, order
 * of service, release, retirement of idle workers and handing a worker its next task. Tests occupy
 * the workers with tasks blocked on a Gate, poll Waiting() until the expected submitters are
 * queued, then change one thing (Tune, Release or opening the gate) and look at the result. Submit
 * returns once a task is handed over, not once it has run, so effects of tasks are polled with
 * Eventually or read through futures.
 */
#include "lib/sys/pool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/eventually.h"

namespace sys::pool {
namespace {

using namespace std::chrono_literals;

// The short expiry lets idle workers retire within a test rather than after the default second.
Options Fast() {
  Options o;
  o.ExpiryDuration = 50ms;
  return o;
}

// A gate the test opens to let blocked tasks finish. Tasks copy `f`.
struct Gate {
  std::promise<void> p;
  // Built from p, so it must stay declared after it. A task's copy shares ownership of the state
  // and stays valid after the Gate is gone.
  std::shared_future<void> f = p.get_future().share();
  // Works once per Gate: a second set_value throws std::future_error.
  void Open() { p.set_value(); }
};

using testing_util::Eventually;

TEST(Pool, SubmitWaitsAtCapacityUntilTuneRaisesIt) {
  Gate gate;
  std::atomic<int> started{0}, finished{0};
  Pool pool(2, Fast());
  // Both Submits find running below 2 and start a worker, so neither blocks; the gate then keeps
  // both workers busy. A false Error means success.
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(pool.Submit([&, f = gate.f] {
      ++started;
      f.wait();
      ++finished;
    }));
  }
  std::atomic<bool> third_submitted{false};
  std::thread submitter([&] {
    EXPECT_FALSE(pool.Submit([&] { ++started; }));
    third_submitted = true;
  });
  while (pool.Waiting() == 0) std::this_thread::sleep_for(1ms);
  // Waiting() has reached 1 and both workers are held by the gate, so nothing can have let the
  // third Submit return.
  EXPECT_FALSE(third_submitted);
  // Raising the capacity wakes the queued submitter, which finds 2 < 3 and starts the third worker
  // itself, with the gate still shut.
  pool.Tune(3);
  submitter.join();
  EXPECT_EQ(pool.Cap(), 3);
  EXPECT_TRUE(Eventually([&] { return started.load() == 3; }));
  gate.Open();
  // The third task counts itself as started but not as finished, hence 2.
  EXPECT_TRUE(Eventually([&] { return finished.load() == 2; }));
}

TEST(Pool, SubmitResumesWhenAWorkerFrees) {
  Gate gate;
  std::atomic<bool> ran{false};
  Pool pool(1, Fast());
  ASSERT_FALSE(pool.Submit([f = gate.f] { f.wait(); }));
  std::thread submitter([&] { EXPECT_FALSE(pool.Submit([&] { ran = true; })); });
  while (pool.Waiting() == 0) std::this_thread::sleep_for(1ms);
  // The worker finishes its task, finds the queue non-empty and takes the waiting task without
  // going idle or starting a thread.
  gate.Open();
  submitter.join();
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.Running(), 1) << "the freed worker took the waiting task";
}

TEST(Pool, WaitingSubmittersAreServedInTurnAndReleasedOnClose) {
  Gate gate;
  // Guards ran, which the worker appends to while the test thread polls its size.
  std::mutex mu;
  std::vector<int> ran;
  Pool pool(1, Fast());
  ASSERT_FALSE(pool.Submit([f = gate.f] { f.wait(); }));
  // Three submitters wait, one after the other; the one worker runs their tasks in that order.
  std::vector<std::thread> submitters;
  // Starting submitter i + 1 only after Waiting() shows i + 1 fixes the queue order; started
  // together, the threads could queue in any order.
  for (int i = 0; i < 3; ++i) {
    submitters.emplace_back([&, i] {
      EXPECT_FALSE(pool.Submit([&, i] {
        std::lock_guard<std::mutex> g(mu);
        ran.push_back(i);
      }));
    });
    while (pool.Waiting() != i + 1) std::this_thread::sleep_for(1ms);
  }
  gate.Open();
  for (auto& t : submitters) t.join();
  // The joins prove that the tasks were taken, not that the last one has finished.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(mu);
    return ran.size() == 3;
  }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // A served submitter lowers the count itself before Submit returns, so after the joins it is 0.
  EXPECT_EQ(pool.Waiting(), 0);
  EXPECT_EQ(pool.Running(), 1);

  // Submitters still waiting when the pool is released get its error, and their tasks never run.
  Gate second;
  // Occupies the single worker again so that the next two submitters have to queue.
  ASSERT_FALSE(pool.Submit([f = second.f] { f.wait(); }));
  std::atomic<int> refused{0}, late{0};
  std::vector<std::thread> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.emplace_back([&] {
      base::Error err = pool.Submit([&] { ++late; });
      if (base::Is(err, ErrPoolClosed)) ++refused;
    });
  }
  while (pool.Waiting() != 2) std::this_thread::sleep_for(1ms);
  pool.Release();
  for (auto& t : waiting) t.join();
  // Opened after the joins: while the worker was blocked it could not take a queued task, so both
  // submitters must have left through the closed check.
  second.Open();
  EXPECT_EQ(refused.load(), 2);
  EXPECT_EQ(pool.Waiting(), 0);
  // The worker sees closed when its task returns and ends instead of going idle.
  EXPECT_TRUE(Eventually([&] { return pool.Running() == 0; }));
  EXPECT_EQ(late.load(), 0);
}

TEST(Pool, TuneIgnoresZeroTheSameSizeAndUnboundedPools) {
  Pool pool(4, Fast());
  pool.Tune(0);
  pool.Tune(-3);
  pool.Tune(4);
  EXPECT_EQ(pool.Cap(), 4);
  Pool unbounded(0, Fast());
  EXPECT_EQ(unbounded.Cap(), -1);
  // An unbounded pool stores -1, and Tune returns early for a negative capacity.
  unbounded.Tune(5);
  EXPECT_EQ(unbounded.Cap(), -1);
}

TEST(Pool, ReleaseRefusesLaterSubmits) {
  Pool pool(2, Fast());
  pool.Release();
  base::Error err = pool.Submit([] {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "this pool has been closed");
  EXPECT_TRUE(base::Is(err, ErrPoolClosed));
}

TEST(Pool, PanicHandlerRunsAndThePoolGoesOn) {
  std::atomic<int> handled{0};
  std::atomic<bool> ran{false};
  Options o = Fast();
  o.PanicHandler = [&](std::exception_ptr) { ++handled; };
  Pool pool(1, o);
  ASSERT_FALSE(pool.Submit([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(Eventually([&] { return handled.load() == 1; }));
  // The throw ends its worker, which may still be counted here. Submit then waits and is woken
  // when that worker leaves, or finds room at once; both ways work.
  ASSERT_FALSE(pool.Submit([&] { ran = true; }));
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_TRUE(Eventually([&] { return pool.Running() <= 1; }));
}

TEST(Pool, IdleWorkersAreRetiredAfterTheExpiry) {
  Pool pool(3, Fast());
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(pool.Submit([] {}));
  EXPECT_GT(pool.Running(), 0);
  // A worker can outlive one sweep. Idle from 10 ms, it is 40 ms old at the 50 ms sweep and goes
  // at the one near 100 ms; 5 s leaves ample slack.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool.Running() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pool.Running(), 0);
}

TEST(Pool, ManySubmittersAllRun) {
  std::atomic<int> done{0};
  Pool pool(4, Fast());
  std::vector<std::thread> threads;
  // 8 threads with 100 tasks each give the 800 expected below, against 4 workers, so submitters
  // compete for room.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) ASSERT_FALSE(pool.Submit([&] { ++done; }));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(Eventually([&] { return done.load() == 800; }));
  EXPECT_LE(pool.Running(), 4);
}

}  // namespace
}  // namespace sys::pool

namespace sys::pool {
namespace {

// A task hands its worker the next task: it runs on the same thread right after, even when the
// pool is released in between; outside a task, in another pool, or after the release the call
// refuses and leaves f alone.
TEST(Pool, ContinueWithRunsNextOnTheSameWorker) {
  Pool pool(1, Fast());
  Pool other(1, Fast());
  std::function<void()> outside = [] {};
  // The test thread runs no pool task, so its thread-local state is null and matches no pool.
  EXPECT_FALSE(pool.ContinueWith(outside));
  EXPECT_TRUE(outside);

  std::promise<std::thread::id> firstId, nextId;
  std::promise<bool> otherAccepted, nextAccepted, secondAccepted;
  Gate released;
  ASSERT_FALSE(pool.Submit([&] {
    firstId.set_value(std::this_thread::get_id());
    std::function<void()> elsewhere = [] {};
    // The running worker belongs to pool, so other finds a different state and refuses.
    otherAccepted.set_value(other.ContinueWith(elsewhere));
    std::function<void()> next = [&] { nextId.set_value(std::this_thread::get_id()); };
    nextAccepted.set_value(pool.ContinueWith(next));
    std::function<void()> second = [] {};
    secondAccepted.set_value(pool.ContinueWith(second));  // one next task per worker
    // Holds the first task open until Release has happened, so the accepted task has to run in a
    // closed pool.
    released.f.wait();
  }));
  EXPECT_FALSE(otherAccepted.get_future().get());
  // The pool is released only once the task has handed its next one over.
  EXPECT_TRUE(nextAccepted.get_future().get());
  EXPECT_FALSE(secondAccepted.get_future().get());
  pool.Release();
  released.Open();
  auto f = nextId.get_future();
  // The bounded wait turns a lost task into a failure instead of a hang.
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), firstId.get_future().get());

  // Once released, a task can no longer hand anything on.
  Pool closing(1, Fast());
  std::promise<bool> accepted;
  ASSERT_FALSE(closing.Submit([&] {
    // A task may release its own pool: the worker does not hold the pool's mutex while running it.
    closing.Release();
    std::function<void()> next = [] {};
    accepted.set_value(closing.ContinueWith(next));
  }));
  EXPECT_FALSE(accepted.get_future().get());
}

}  // namespace
}  // namespace sys::pool
