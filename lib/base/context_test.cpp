#include "lib/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Long enough that a test never ends on it when it works, short enough to fail fast when not.
constexpr auto kContextPatience = 10s;

TEST(Context, BackgroundIsNeverDone) {
  for (const Context& ctx : {Background(), TODO(), Context()}) {
    EXPECT_FALSE(ctx.IsDone());
    EXPECT_FALSE(ctx.Err());
    EXPECT_FALSE(ctx.Deadline());
    EXPECT_FALSE(ctx.CanBeDone());
    EXPECT_FALSE(ctx.WaitFor(1ms));
    bool ran = false;
    CancelRegistration reg = ctx.OnDone([&] { ran = true; });
    EXPECT_FALSE(reg.active());
    EXPECT_FALSE(ran);
  }
}

TEST(Context, ErrorTexts) {
  EXPECT_EQ(Canceled.Message(), "context canceled");
  EXPECT_EQ(DeadlineExceeded.Message(), "context deadline exceeded");
}

TEST(Context, CancelIsIdempotentAndSticky) {
  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_TRUE(ctx.CanBeDone());
  EXPECT_FALSE(ctx.IsDone());
  EXPECT_FALSE(ctx.Err());
  cancel();
  cancel();
  EXPECT_TRUE(ctx.IsDone());
  EXPECT_EQ(ctx.Err(), Canceled);
  EXPECT_TRUE(ctx.WaitFor(0s));
  CancelFunc{}();  // a default cancel function does nothing
}

TEST(Context, CancelPropagatesDownNotUp) {
  auto [root, cancel_root] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(root);
  auto [sibling, cancel_sibling] = WithCancel(root);
  static const ContextKey kKey("k");
  Context valued = WithValue(child, kKey, std::make_shared<int>(1));
  auto [grandchild, cancel_grandchild] = WithCancel(valued);

  cancel_child();
  EXPECT_TRUE(child.IsDone());
  EXPECT_TRUE(valued.IsDone());
  EXPECT_EQ(grandchild.Err(), Canceled);
  EXPECT_FALSE(root.IsDone());
  EXPECT_FALSE(sibling.IsDone());

  cancel_root();
  EXPECT_EQ(sibling.Err(), Canceled);
}

TEST(Context, SubtreeReadsDoneBeforeItsCallbacksRun) {
  auto [parent, cancel] = WithCancel(Background());
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Registered before the child exists, so it runs (and blocks) before the child is reached.
  CancelRegistration blocker = parent.OnDone([&] {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  auto [child, cancel_child] = WithCancel(parent);
  std::atomic<bool> child_callback{false};
  CancelRegistration reg = child.OnDone([&] { child_callback = true; });

  std::thread canceller([cancel = cancel] { cancel(); });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, kContextPatience, [&] { return entered; }));
  }
  EXPECT_TRUE(child.IsDone());
  EXPECT_EQ(child.Err(), Canceled);
  EXPECT_TRUE(child.WaitFor(0s));
  EXPECT_FALSE(child_callback);  // still behind the blocked callback
  {
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  canceller.join();
  EXPECT_TRUE(child_callback);
}

TEST(Context, StopMayDropTheLastHandleOfAChild) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  // The callback holds the only handles of a child that is registered on the same parent:
  // destroying it unregisters the child there, which must not deadlock.
  CancelRegistration reg =
      parent.OnDone([c = std::move(child), cc = std::move(cancel_child)] { cc(); });
  EXPECT_EQ(detail::PendingCallbacks(parent), 2u);
  EXPECT_TRUE(reg.Stop());
  EXPECT_EQ(detail::PendingCallbacks(parent), 0u);
}

TEST(Context, ChildOfDoneParentIsDoneAtOnce) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_EQ(child.Err(), Canceled);
  // A parent's cancellation wins over the child's own expired deadline, as it came first.
  auto [late, cancel_late] = WithTimeout(parent, -1s);
  EXPECT_EQ(late.Err(), Canceled);
}

TEST(Context, DeadlineFires) {
  SteadyClock::time_point start = SteadyClock::now();
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_GE(*ctx.Deadline(), start + 20ms);
  bool done_early = ctx.IsDone() || ctx.Err();
  if (SteadyClock::now() < *ctx.Deadline()) {
    EXPECT_FALSE(done_early);  // unless this thread stalled past the deadline
  }
  ASSERT_TRUE(ctx.WaitFor(kContextPatience));
  EXPECT_GE(SteadyClock::now() - start, 20ms);
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  cancel();  // cancelling afterwards keeps the first error
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
}

TEST(Context, DeadlineRunsCallbacksOnTheDeadlineThread) {
  auto [ctx, cancel] = WithTimeout(Background(), 30ms);
  auto [child, cancel_child] = WithCancel(ctx);
  std::mutex mu;
  std::condition_variable cv;
  int fired = 0;
  std::thread::id where;
  CancelRegistration reg = child.OnDone([&] {
    std::lock_guard lk(mu);
    ++fired;
    where = std::this_thread::get_id();
    cv.notify_all();
  });
  bool registered_in_time = SteadyClock::now() < *ctx.Deadline();
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, kContextPatience, [&] { return fired > 0; }));
  EXPECT_EQ(fired, 1);
  if (registered_in_time) {
    EXPECT_NE(where, std::this_thread::get_id());
  }
  EXPECT_EQ(child.Err(), DeadlineExceeded);
}

TEST(Context, DeadlinesFireInTimeOrder) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  std::vector<std::pair<Context, CancelFunc>> ctxs;
  std::vector<CancelRegistration> regs;
  SteadyClock::time_point base = SteadyClock::now();
  for (int ms : {90, 30, 60}) {
    ctxs.push_back(WithDeadline(Background(), base + std::chrono::milliseconds(ms)));
    regs.push_back(ctxs.back().first.OnDone([&, ms] {
      std::lock_guard lk(mu);
      order.push_back(ms);
      cv.notify_all();
    }));
  }
  bool registered_in_time = SteadyClock::now() < base + 30ms;
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, kContextPatience, [&] { return order.size() == 3; }));
  if (registered_in_time) {  // else this thread stalled and ran some itself
    EXPECT_EQ(order, (std::vector<int>{30, 60, 90}));
  }
}

TEST(Context, ErrValues) {
  auto [cancelled, c1] = WithCancel(Background());
  c1();
  auto [expired, c2] = WithTimeout(Background(), -5s);
  auto [deadline_child, c3] = WithCancel(expired);
  auto [cancelled_before_deadline, c4] = WithTimeout(Background(), 30ms);
  c4();
  auto [live, c5] = WithTimeout(Background(), 1h);

  struct Case {
    const char* name;
    Context ctx;
    Error want;
  } cases[] = {
      {"cancelled", cancelled, Canceled},
      {"expired at creation", expired, DeadlineExceeded},
      {"child of expired", deadline_child, DeadlineExceeded},
      {"cancelled before its deadline", cancelled_before_deadline, Canceled},
      {"live", live, nullptr},
      {"without cancel", WithoutCancel(cancelled), nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ctx.Err(), c.want) << c.name;
    EXPECT_EQ(c.ctx.IsDone(), static_cast<bool>(c.want)) << c.name;
  }
  cancelled_before_deadline.WaitFor(40ms);  // past the deadline: still Canceled
  EXPECT_EQ(cancelled_before_deadline.Err(), Canceled);
}

TEST(Context, DeadlineIsTheEarliestOnThePath) {
  SteadyClock::time_point now = SteadyClock::now();
  auto [outer, c1] = WithDeadline(Background(), now + 1h);
  auto [later, c2] = WithDeadline(outer, now + 2h);
  auto [earlier, c3] = WithDeadline(outer, now + 30min);
  auto [plain, c4] = WithCancel(earlier);
  EXPECT_EQ(*later.Deadline(), now + 1h);
  EXPECT_EQ(*earlier.Deadline(), now + 30min);
  EXPECT_EQ(*plain.Deadline(), now + 30min);
  EXPECT_FALSE(WithoutCancel(plain).Deadline());
  // A huge timeout saturates instead of overflowing.
  auto [forever, c5] = WithTimeout(Background(), std::chrono::nanoseconds::max());
  EXPECT_EQ(*forever.Deadline(), SteadyClock::time_point::max());
  EXPECT_FALSE(forever.IsDone());
}

TEST(Context, WaitForAndWait) {
  auto [ctx, cancel] = WithCancel(Background());
  SteadyClock::time_point start = SteadyClock::now();
  EXPECT_FALSE(ctx.WaitFor(15ms));
  EXPECT_GE(SteadyClock::now() - start, 15ms);
  EXPECT_FALSE(ctx.WaitUntil(SteadyClock::now() - 1s));

  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  ctx.Wait();
  EXPECT_EQ(ctx.Err(), Canceled);
  canceller.join();

  // A wait with a longer timeout ends at the context's own deadline.
  auto [timed, c2] = WithTimeout(Background(), 10ms);
  EXPECT_TRUE(timed.WaitFor(kContextPatience));
  EXPECT_EQ(timed.Err(), DeadlineExceeded);
}

TEST(Context, ValuesLookUpTheChain) {
  static const ContextKey kUser("user");
  static const ContextKey kSpan("span");
  static const ContextKey kMissing("missing");
  Context a = WithValue(Background(), kUser, std::make_shared<const std::string>("alice"));
  auto [b, cancel] = WithCancel(a);
  Context c = WithValue(b, kSpan, std::make_shared<int>(7));
  Context d = WithValue(c, kUser, std::make_shared<std::string>("bob"));
  Context e = WithoutCancel(d);

  EXPECT_EQ(*a.Value<std::string>(kUser), "alice");
  EXPECT_EQ(*c.Value<std::string>(kUser), "alice");
  EXPECT_EQ(*c.Value<int>(kSpan), 7);
  EXPECT_EQ(*d.Value<std::string>(kUser), "bob");  // the nearest value wins
  EXPECT_EQ(*e.Value<std::string>(kUser), "bob");
  EXPECT_EQ(*e.Value<int>(kSpan), 7);
  EXPECT_EQ(e.Value<int>(kMissing), nullptr);
  EXPECT_EQ(a.Value<int>(kSpan), nullptr);
  EXPECT_EQ(d.Value<int>(kUser), nullptr);  // stored as another type
  EXPECT_EQ(Background().Value<int>(kUser), nullptr);

  cancel();
  EXPECT_TRUE(d.IsDone());  // values share the done state of their parent
  EXPECT_FALSE(e.IsDone());
}

TEST(Context, OnDoneRunsAtOnceWhenDone) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  std::thread::id where;
  int runs = 0;
  CancelRegistration reg = ctx.OnDone([&] {
    ++runs;
    where = std::this_thread::get_id();
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_FALSE(reg.active());
  EXPECT_FALSE(reg.Stop());

  // Also when the deadline has passed but the deadline thread has not recorded it yet.
  auto [expired, c2] = WithDeadline(Background(), SteadyClock::now() - 1ms);
  CancelRegistration reg2 = expired.OnDone([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(Context, OnDoneRunsOnceOnCancelAndNeverAfterStop) {
  auto [ctx, cancel] = WithCancel(Background());
  int kept = 0, stopped = 0, dropped = 0;
  CancelRegistration keep = ctx.OnDone([&] { ++kept; });
  CancelRegistration stop = ctx.OnDone([&] { ++stopped; });
  { CancelRegistration drop = ctx.OnDone([&] { ++dropped; }); }
  EXPECT_TRUE(keep.active());
  EXPECT_TRUE(stop.Stop());
  EXPECT_FALSE(stop.Stop());
  EXPECT_EQ(detail::PendingCallbacks(ctx), 1u);
  cancel();
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(dropped, 0);
  EXPECT_FALSE(keep.Stop());  // it ran
  EXPECT_EQ(detail::PendingCallbacks(ctx), 0u);

  CancelRegistration moved_from = WithCancel(Background()).first.OnDone([] {});
  CancelRegistration moved = std::move(moved_from);
  EXPECT_FALSE(moved_from.active());
  EXPECT_TRUE(moved.active());
}

TEST(Context, AThrowingCallbackIsReportedAndTheOthersStillRun) {
  auto [ctx, cancel] = WithCancel(Background());
  bool second = false;
  CancelRegistration r1 = ctx.OnDone([] { throw std::runtime_error("callback failed"); });
  CancelRegistration r2 = ctx.OnDone([&] { second = true; });
  testing::internal::CaptureStderr();
  cancel();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("PanicError: callback failed\nPanicStack: ", 0), 0u) << out;
  EXPECT_TRUE(second);
}

TEST(Context, StopWaitsForARunningCallback) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> started{false}, finished{false};
  CancelRegistration reg = ctx.OnDone([&] {
    started = true;
    std::this_thread::sleep_for(30ms);
    finished = true;
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(reg.Stop());
  EXPECT_TRUE(finished);  // Stop returned only after the callback did
  canceller.join();
}

TEST(Context, CallbackMayEndItsOwnRegistration) {
  auto [ctx, cancel] = WithCancel(Background());
  auto holder = std::make_shared<CancelRegistration>();
  int runs = 0;
  *holder = ctx.OnDone([&] {
    ++runs;
    holder->Stop();  // on the running thread: must not wait for itself
  });
  cancel();
  EXPECT_EQ(runs, 1);
}

TEST(Context, RegistrationRacesWithCancel) {
  for (int round = 0; round < 20; ++round) {
    auto [ctx, cancel] = WithCancel(Background());
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    std::atomic<int> runs_total{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, ctx = ctx] {
        for (int i = 0; i < kPerThread; ++i) {
          auto runs = std::make_shared<std::atomic<int>>(0);
          CancelRegistration reg = ctx.OnDone([runs, &runs_total] {
            runs->fetch_add(1);
            runs_total.fetch_add(1);
          });
          if (i % 2 == 0) std::this_thread::yield();
          bool prevented = reg.Stop();
          // After Stop: a prevented callback never ran; any other ran exactly once.
          if (prevented ? runs->load() != 0 : runs->load() != 1) bad = true;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    cancel();
    for (auto& t : threads) t.join();
    EXPECT_FALSE(bad) << "round " << round;
    EXPECT_EQ(detail::PendingCallbacks(ctx), 0u);
  }
}

// Many threads register on one scope (so that its callbacks spread over shards), stop some of
// their registrations at once, keep others, and register more while the scope is cancelled by
// itself or through its parent. Each callback runs at most once, never after Stop returned
// true, has finished whenever Stop returns false, and runs exactly once when it was not stopped
// before the cancel; one registered after the end runs at once on the registering thread.
TEST(Context, CancelRegistryStress) {
  struct Record {
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> prevented{false};  // Stop returned true
    std::thread::id ran_on;
  };
  constexpr int kThreads = 8;
  constexpr int kAfterEnd = 20;
  for (int round = 0; round < 12; ++round) {
    auto [parent, cancel_parent] = WithCancel(Background());
    auto [ctx, cancel] = WithCancel(parent);
    std::atomic<int> faults{0};
    std::atomic<bool> ended{false};  // set once the cancel has returned
    std::atomic<int> registered{0};  // registrations made before the end
    std::vector<std::thread> threads;
    std::vector<std::vector<std::pair<std::shared_ptr<Record>, CancelRegistration>>> kept(
        kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t, ctx = ctx] {
        std::mt19937 rng(static_cast<unsigned>(round * 131 + t));
        // Until the cancel has returned, and kAfterEnd registrations after it.
        for (int i = 0, after = 0; after < kAfterEnd; ++i) {
          auto rec = std::make_shared<Record>();
          bool after_end = ended.load();
          if (after_end) ++after;
          // Every 64th is stopped only once it has started, to meet the cancel while it runs.
          bool stop_when_started = i % 64 == 63;
          bool slow = stop_when_started || i % 4 == 0;
          CancelRegistration reg = ctx.OnDone([rec, slow, &faults] {
            if (rec->prevented.load() || rec->runs.fetch_add(1) != 0) faults.fetch_add(1);
            rec->ran_on = std::this_thread::get_id();
            if (slow) {  // widens the window for a Stop that does not wait
              auto until = SteadyClock::now() + 20us;
              while (SteadyClock::now() < until) std::this_thread::yield();
            }
            rec->finished.store(true);
          });
          if (!after_end) registered.fetch_add(1);
          if (after_end) {
            bool at_once = !reg.active() && rec->runs.load() == 1 &&
                           rec->ran_on == std::this_thread::get_id();
            if (!at_once) faults.fetch_add(1);
            continue;
          }
          if (stop_when_started) {
            while (rec->runs.load() == 0 && !ended.load()) std::this_thread::yield();
          } else if (rng() % 3 == 0) {
            kept[static_cast<size_t>(t)].emplace_back(rec, std::move(reg));
            continue;
          }
          for (unsigned spins = rng() % 4; spins > 0; --spins) std::this_thread::yield();
          bool prevented = reg.Stop();
          rec->prevented.store(prevented);
          if (prevented ? rec->runs.load() != 0 : !rec->finished.load()) faults.fetch_add(1);
        }
      });
    }
    // On a loaded machine the threads may start late: the cancel meets registrations from all
    // of them only once each has made a few (bounded, so a stuck thread fails the checks below
    // instead of hanging).
    const auto started_by = SteadyClock::now() + kContextPatience;
    while (registered.load() < kThreads * 16 && SteadyClock::now() < started_by) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 100 * (round % 6)));
    if (round % 2 == 0) {
      cancel();
    } else {
      cancel_parent();  // the child hears it through its registration on the parent
    }
    ended.store(true);
    for (auto& th : threads) th.join();
    EXPECT_EQ(faults.load(), 0) << "round " << round;
    size_t kept_count = 0;
    for (auto& regs : kept) {
      for (auto& [rec, reg] : regs) {
        ++kept_count;
        EXPECT_EQ(rec->runs.load(), 1) << "round " << round;  // not stopped before the cancel
        EXPECT_FALSE(reg.Stop());
      }
    }
    EXPECT_GT(kept_count, 0u);
    EXPECT_EQ(detail::PendingCallbacks(ctx), 0u);
    EXPECT_EQ(ctx.Err(), Canceled);
  }
}

// A scope that lives for a whole task sees registrations from many threads without end: what
// is stopped leaves it, whichever shard it went to.
TEST(Context, LongLivedScopeDoesNotGrow) {
  auto [ctx, cancel] = WithCancel(Background());
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([ctx = ctx] {
      for (int i = 0; i < 5000; ++i) {
        CancelRegistration reg = ctx.OnDone([] {});
        auto [child, cancel_child] = WithCancel(ctx);
        CancelRegistration inner = child.OnDone([] {});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(detail::PendingCallbacks(ctx), 0u);
  int runs = 0;
  CancelRegistration last = ctx.OnDone([&] { ++runs; });
  EXPECT_EQ(detail::PendingCallbacks(ctx), 1u);
  cancel();
  EXPECT_EQ(runs, 1);
}

TEST(Context, ConcurrentCancelOfATree) {
  auto [root, cancel_root] = WithCancel(Background());
  std::vector<std::pair<Context, CancelFunc>> nodes;
  for (int i = 0; i < 64; ++i) {
    const Context& parent = i < 8 ? root : nodes[static_cast<size_t>(i / 8 - 1)].first;
    nodes.push_back(WithCancel(parent));
  }
  std::atomic<int> callbacks{0};
  std::vector<CancelRegistration> regs;
  for (auto& n : nodes) regs.push_back(n.first.OnDone([&] { callbacks.fetch_add(1); }));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < nodes.size(); i += 4) nodes[i].second();
    });
  }
  cancel_root();
  for (auto& t : threads) t.join();
  EXPECT_EQ(callbacks.load(), 64);
  for (auto& n : nodes) EXPECT_EQ(n.first.Err(), Canceled);
}

TEST(Context, ChildrenDoNotAccumulateOnTheParent) {
  auto [parent, cancel] = WithCancel(Background());
  for (int i = 0; i < 1000; ++i) {
    auto [child, cancel_child] = WithCancel(parent);
    cancel_child();  // cancelled: unregisters at once
    EXPECT_EQ(detail::PendingCallbacks(parent), 0u);
  }
  std::vector<std::pair<Context, CancelFunc>> live;
  for (int i = 0; i < 10; ++i) live.push_back(WithTimeout(parent, 1h));
  EXPECT_EQ(detail::PendingCallbacks(parent), 10u);
  live.clear();  // dropped without cancel: the destroyed scopes unregister too
  EXPECT_EQ(detail::PendingCallbacks(parent), 0u);
}

TEST(Context, CancelledTimeoutsLeaveTheDeadlineQueue) {
  size_t before = detail::PendingDeadlines();
  std::vector<std::pair<Context, CancelFunc>> ctxs;
  for (int i = 0; i < 200; ++i) ctxs.push_back(WithTimeout(Background(), 1h));
  EXPECT_EQ(detail::PendingDeadlines(), before + 200);
  for (size_t i = 0; i < 100; ++i) ctxs[i].second();
  EXPECT_EQ(detail::PendingDeadlines(), before + 100);
  ctxs.clear();
  EXPECT_EQ(detail::PendingDeadlines(), before);
}

}  // namespace
}  // namespace base
