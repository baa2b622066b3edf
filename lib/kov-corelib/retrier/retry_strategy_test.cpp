/*
 * Checks the strategy both directly and through retriers that share it by name. Most tests put it
 * on a clock that stands still and call checkCycle or refillRetryQpsToken themselves, so budgets
 * and verdicts change only at known points; the last test lets the real check task run on a clock
 * it advances. Snapshot exposes the state to compare. Expected numbers follow from the RetryCnf
 * defaults unless a test sets its own, so changing a default means working them out again.
 */
#include "lib/kov-corelib/retrier/retry_strategy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/kov-corelib/retrier/retrier.h"
#include "lib/trace/trace_test_util.h"

namespace kov_corelib::retrier {
namespace {

using base::Second;

// A fake clock that is never destroyed and never advanced: a strategy's check
// task sleeps on it for the life of the test process, so the tests drive the
// task's steps themselves.
const base::FakeClock& StillClock() {
  static auto* clock = new base::FakeClock();
  return *clock;
}

std::shared_ptr<RetryStrategy> NewStill(const std::string& name, std::shared_ptr<RetryCnf> conf) {
  // Bypasses the registry, so each call builds a new strategy and fixed names cannot collide.
  return NewRetryStrategy(name, std::move(conf), StillClock());
}

// A retrier on the still clock with zero intervals, attached to `name`.
std::unique_ptr<Retrier> Attached(const std::string& name, std::shared_ptr<RetryCnf> conf,
                                  int entries = 2) {
  auto r = New(std::vector<base::Duration>(entries, base::Duration(0)));
  // The still clock is set before the strategy is attached. RefusedTokenSleepsItsInterval uses the
  // same order and then swaps the clock for the retrier's own sleeps.
  r->WithClock(StillClock()).WithStatStrategy(name, std::move(conf));
  return r;
}

// A strategy name not used before in this process (the registry keeps every
// strategy for the life of the process, also across repeated test runs).
std::string Fresh(const std::string& name) {
  static std::atomic<int> next{0};
  return name + "-" + std::to_string(next.fetch_add(1));
}

// Work that fails its first attempt only.
struct FailOnce {
  int calls = 0;
  // The postfix increment compares the old count, so call 1 fails and call 2 succeeds. Tests pass
  // the object through std::ref to read the count afterwards.
  base::Error operator()() { return calls++ == 0 ? base::New("first") : base::Error(); }
};

TEST(RetryStrategyTest, SharedByNameFirstSettingsWin) {
  auto a = std::make_shared<RetryCnf>();
  auto b = std::make_shared<RetryCnf>();
  b->minRetryTokenNum = 77;
  const std::string name = Fresh("share-by-name");
  auto r1 = Attached(name, a);
  auto r2 = Attached(name, b);
  EXPECT_EQ(r1->Strategy(), r2->Strategy());
  // Compares pointers: the strategy keeps the very record it was given, not a copy.
  EXPECT_EQ(r2->Strategy()->Conf(), a);
  EXPECT_EQ(r2->Name(), name);
}

TEST(RetryStrategyTest, WithoutSettingsUsesACopyOfTheDefaults) {
  auto r = Attached(Fresh("copy-of-defaults"), nullptr);
  const int32_t before = DefaultRetryCnf().minRetryTokenNum.load();
  DefaultRetryCnf().minRetryTokenNum = 999;
  EXPECT_EQ(r->Strategy()->Conf()->minRetryTokenNum.load(), before);
  // The defaults are shared by the whole process, and other tests count on a minimum of 10.
  DefaultRetryCnf().minRetryTokenNum = before;
}

TEST(RetryStrategyTest, InitialBudgets) {
  auto qps = NewStill("init-qps", std::make_shared<RetryCnf>());
  RetryStrategy::State s = qps->Snapshot();
  EXPECT_EQ(s.retryMaxQps, 10);
  EXPECT_EQ(s.retryQpsToken, 10);
  // Per-second mode leaves the in-flight budget at its maximum, so no weight is held.
  EXPECT_EQ(s.retryConcurrentToken, 5000);
  EXPECT_EQ(s.heldWeight, 0);
  EXPECT_EQ(s.statBucket.size(), 6u);
  EXPECT_EQ(s.strategyAction, Retry);

  auto conf = std::make_shared<RetryCnf>();
  conf->useQpsToken = false;
  s = NewStill("init-inflight", conf)->Snapshot();
  EXPECT_EQ(s.retryConcurrentToken, 10);
  EXPECT_EQ(s.heldWeight, 4990);
}

TEST(RetryStrategyTest, EleventhRetryInASecondIsRefused) {
  const std::string name = Fresh("eleven-per-second");
  auto first = Attached(name, nullptr);
  // Each run fails once and retries once, so ten runs spend the ten tokens of the default minimum
  // budget.
  for (int i = 0; i < 10; ++i) {
    FailOnce work;
    EXPECT_FALSE(first->Run(std::ref(work))) << i;
    EXPECT_EQ(work.calls, 2);
  }
  // Another retrier of the same name shares the budget.
  auto second = Attached(name, nullptr);
  FailOnce refused;
  base::Error err = second->Run(std::ref(refused));
  EXPECT_EQ(err.Message(), "first");  // never "acq retry token err"
  EXPECT_EQ(refused.calls, 1);

  // Stands in for the passing of a second, since the check task is asleep on the still clock.
  second->Strategy()->refillRetryQpsToken();
  FailOnce again;
  EXPECT_FALSE(second->Run(std::ref(again)));
  EXPECT_EQ(again.calls, 2);
}

TEST(RetryStrategyTest, RefusedTokenSleepsItsInterval) {
  base::FakeClock clock;
  auto r = New({base::Duration(0), Second});
  r->WithClock(StillClock()).WithStatStrategy(Fresh("refused-sleeps"), nullptr);
  r->WithClock(clock);  // the retrier's own sleeps on a clock the test moves
  // Uses up the budget. These runs succeed after the zero interval and never reach the 1 s one,
  // which would block this thread because nobody advances the clock yet.
  for (int i = 0; i < 10; ++i) {
    FailOnce w;
    r->Run(std::ref(w));
  }
  FailOnce work;
  std::thread run([&] { r->Run(std::ref(work)); });
  ASSERT_TRUE(clock.WaitForSleepers(1));  // sleeping the second interval
  clock.Advance(Second);
  run.join();
  EXPECT_EQ(work.calls, 1);
}

TEST(RetryStrategyTest, CloseRetryMakesExactlyOneAttempt) {
  auto conf = std::make_shared<RetryCnf>();
  conf->isCloseRetry = true;
  auto r = Attached(Fresh("closed"), conf, 5);
  FailOnce work;
  EXPECT_EQ(r->Run(std::ref(work)).Message(), "first");
  EXPECT_EQ(work.calls, 1);
  // Fresh returns a different name here, which does not matter: getRetryStrategy only asks whether
  // the name is empty.
  EXPECT_EQ(r->Strategy()->getRetryStrategy(Fresh("closed"), Retry), Fail);
}

// Fills the open bucket and closes it, `cycles` times.
void FillBuckets(RetryStrategy& s, int cycles, int attempts, int retries, int retrySuccesses) {
  for (int c = 0; c < cycles; ++c) {
    for (int i = 0; i < attempts; ++i) {
      // The first `retries` attempts are retries, and the first `retrySuccesses` of those succeed.
      // With 100, 50 and 10 the bucket gets 10 good retries, 40 failed ones and 50 successful
      // first attempts.
      const bool retry = i < retries;
      const Action a = retry && i >= retrySuccesses ? Fail : Succeed;
      s.saveRetryAction(a, retry ? 1 : 0, base::Millisecond);
    }
    s.checkCycle();
  }
}

TEST(RetryStrategyTest, PerSecondBudgetFollowsTraffic) {
  // 1000 attempts in 10 s are 100 a second, and 10 % of that is 10. 20000 give 200, which a
  // maximum of 150 cuts to 150.
  const struct {
    int perBucket;  // classified attempts in each 10 s bucket
    int32_t maxTokens;
    int32_t want;
  } cases[] = {{1000, 5000, 10}, {20000, 5000, 200}, {20000, 150, 150}};
  int n = 0;
  for (const auto& c : cases) {
    auto conf = std::make_shared<RetryCnf>();
    conf->maxRetryTokenNum = c.maxTokens;
    auto s = NewStill("traffic-" + std::to_string(n++), conf);
    // Five cycles fill all the judged buckets; with fewer, the empty ones would pull the average
    // down.
    FillBuckets(*s, 5, c.perBucket, 0, 0);
    EXPECT_EQ(s->Snapshot().retryMaxQps, c.want) << c.perBucket;
    EXPECT_EQ(s->Snapshot().strategyAction, Retry);
    // A new budget reaches the available tokens only at the next refill.
    s->refillRetryQpsToken();
    EXPECT_EQ(s->Snapshot().retryQpsToken, c.want);
  }
}

TEST(RetryStrategyTest, FailingBucketsTurnTheVerdictAndHoldIt) {
  auto r = Attached(Fresh("mostly-failing"), std::make_shared<RetryCnf>());
  RetryStrategy& s = *r->Strategy();
  FillBuckets(s, 2, 100, 50, 40);  // 80 % of retries succeed
  // Three failing buckets just meet the default bucketMatchThreshold of 3, and 50 retries just
  // meet the minimum for a bucket to be judged.
  FillBuckets(s, 3, 100, 50, 10);  // 20 % succeed: failing buckets
  EXPECT_EQ(s.Snapshot().strategyAction, Fail);
  EXPECT_EQ(s.getRetryStrategy(r->Name(), Retry), Fail);
  EXPECT_EQ(s.getRetryStrategy("", Retry), Retry);
  EXPECT_EQ(s.getRetryStrategy(r->Name(), FastRetry), FastRetry);

  // While the verdict stands, retries under the name stop.
  FailOnce work;
  EXPECT_EQ(r->Run(std::ref(work)).Message(), "first");
  EXPECT_EQ(work.calls, 1);

  // The next cycles only report that retries are blocked.
  trace::testing::LogCapture capture;
  const int32_t budget = s.Snapshot().retryMaxQps;
  // If this cycle were judged, the traffic would lift the budget to 200. The clock stands still,
  // so the isolation time cannot run out and the budget must stay the same.
  FillBuckets(s, 1, 100000, 0, 0);
  EXPECT_NE(capture.Text().find("retry has been blocked. retry.name: " + r->Name() +
                                " retry.action: 1"),
            std::string::npos)
      << capture.Text();
  EXPECT_EQ(s.Snapshot().retryMaxQps, budget);
  EXPECT_EQ(s.Snapshot().strategyAction, Fail);
}

TEST(RetryStrategyTest, ReqAverageCostAndRing) {
  auto s = NewStill("avg-cost", std::make_shared<RetryCnf>());
  s->saveRetryAction(Succeed, 0, 10 * base::Millisecond);
  s->saveRetryAction(Succeed, 0, 30 * base::Millisecond);
  s->checkCycle();
  RetryStrategy::State st = s->Snapshot();
  // (10 ms + 30 ms) / 2 = 20 ms, in nanoseconds.
  EXPECT_EQ(st.reqAverageCost, 20000000);
  EXPECT_EQ(st.curBucketCursor, 1);
  // Five more steps take the cursor from 1 through 5 and back to 0.
  for (int i = 0; i < 5; ++i) s->checkCycle();
  EXPECT_EQ(s->Snapshot().curBucketCursor, 0);  // a ring of statBucketNum + 1
  EXPECT_EQ(s->Snapshot().reqAverageCost, 20000000);  // empty buckets keep it
}

TEST(RetryStrategyTest, DeadlineNearerThanTheNextSleepStopsRetries) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
  // An hour's wait cannot fit in a 30 s deadline, so the run must give up without sleeping; on the
  // still clock a sleep would not return.
  auto r = New({base::Hour});
  r->WithClock(StillClock()).WithStatStrategy(Fresh("deadline"), nullptr).WithContext(ctx);
  FailOnce work;
  EXPECT_EQ(r->Run(std::ref(work)).Message(), "first");
  EXPECT_EQ(work.calls, 1);
  cancel();
  const RetryStrategy& s = *r->Strategy();
  EXPECT_TRUE(s.worthToRetry(nullptr, base::Hour));
  // The background context has no deadline, so any sleep is acceptable.
  EXPECT_TRUE(s.worthToRetry(&static_cast<const base::Context&>(base::Background()), base::Hour));
  EXPECT_FALSE(s.worthToRetry(&ctx, base::Duration(0)));  // done
}

TEST(RetryStrategyTest, InFlightTokensComeFromTheSemaphore) {
  auto conf = std::make_shared<RetryCnf>();
  conf->useQpsToken = false;
  auto r = Attached(Fresh("in-flight"), conf);
  const RetryStrategy& s = *r->Strategy();
  int calls = 0;
  int64_t heldDuringRetry = 0;
  int32_t concurrentDuringRetry = 0;
  EXPECT_FALSE(r->Run([&]() -> base::Error {
    if (calls++ == 0) return base::New("x");
    heldDuringRetry = s.Snapshot().heldWeight;
    concurrentDuringRetry = s.Snapshot().ConcurrentNum;
    return {};
  }));
  // The strategy's own 4990 plus the one unit the running retry holds.
  EXPECT_EQ(heldDuringRetry, 4991);
  EXPECT_EQ(concurrentDuringRetry, 1);
  EXPECT_EQ(s.Snapshot().heldWeight, 4990);
  EXPECT_EQ(s.Snapshot().maxConcurrentNum, 1);
  EXPECT_EQ(s.Snapshot().ConcurrentNum, 0);
}

TEST(RetryStrategyTest, InFlightBudgetFollowsConcurrency) {
  auto conf = std::make_shared<RetryCnf>();
  conf->useQpsToken = false;
  // At 100 % the budget equals the average peak, so the expected value is simply the concurrency.
  conf->retryRatioThreshold = 100;
  auto s = NewStill("in-flight-budget", conf);
  for (int b = 0; b < 5; ++b) {
    // All forty are added before any is removed; adding and removing in pairs would leave a peak
    // of 1.
    for (int i = 0; i < 40; ++i) s->addReqCurrent();
    for (int i = 0; i < 40; ++i) s->subReqCurrent();
    s->checkCycle();
  }
  EXPECT_EQ(s->Snapshot().retryConcurrentToken, 40);
  EXPECT_EQ(s->Snapshot().heldWeight, 5000 - 40);
  // Five cycles are needed to push every busy bucket out of the judged range.
  FillBuckets(*s, 5, 0, 0, 0);  // quiet buckets: back to the floor
  EXPECT_EQ(s->Snapshot().retryConcurrentToken, 10);
  EXPECT_EQ(s->Snapshot().heldWeight, 4990);
}

TEST(RetryStrategyTest, ZeroBucketAndCheckCountsCountAsOne) {
  auto conf = std::make_shared<RetryCnf>();
  conf->statBucketNum = 0;
  conf->minRetrySuccessCheckNum = 0;
  conf->bucketMatchThreshold = 1;
  auto s = NewStill("zero-settings", conf);
  EXPECT_EQ(s->Snapshot().statBucket.size(), 2u);
  s->checkCycle();  // a closed bucket without retries is not judged
  EXPECT_EQ(s->Snapshot().strategyAction, Retry);
  // One failed retry gives a success ratio of 0, and with both limits at 1 that single bucket
  // turns the verdict.
  FillBuckets(*s, 1, 1, 1, 0);
  EXPECT_EQ(s->Snapshot().strategyAction, Fail);
}

TEST(RetryStrategyTest, ResetRetryCnf) {
  RetryCnf concurrent;
  // Zero and negative numbers leave the thresholds and the minimum at their defaults, while the
  // close flag is stored regardless.
  concurrent.ResetRetryCnf(0, -1, 0, true, "concurrent");
  EXPECT_FALSE(concurrent.useQpsToken.load());
  EXPECT_EQ(concurrent.minRetryTokenNum.load(), 10);
  EXPECT_TRUE(concurrent.isCloseRetry.load());
  EXPECT_EQ(concurrent.retrySuccessRatioThreshold.load(), 25);
  EXPECT_EQ(concurrent.retryRatioThreshold.load(), 10);

  RetryCnf other;
  other.ResetRetryCnf(30, 20, 0, false, "qps");
  EXPECT_TRUE(other.useQpsToken.load());
  EXPECT_EQ(other.minRetryTokenNum.load(), 100);
  EXPECT_EQ(other.retrySuccessRatioThreshold.load(), 30);
  EXPECT_EQ(other.retryRatioThreshold.load(), 20);
  // The explicit 7 replaces the 100 left by the previous call.
  other.ResetRetryCnf(0, 0, 7, false, "concurrent");
  EXPECT_EQ(other.minRetryTokenNum.load(), 7);
}

TEST(RetryStrategyTest, CheckTaskRefillsTokensOnItsClock) {
  auto* clock = new base::FakeClock();  // kept: the check task sleeps on it
  auto r = New({base::Duration(0), base::Duration(0)});
  r->WithClock(*clock).WithStatStrategy(Fresh("task-refill"), nullptr);
  // The task works out its first wakeup from the clock when it starts, so it must be asleep before
  // the clock is advanced.
  ASSERT_TRUE(clock->WaitForSleepers(1));
  for (int i = 0; i < 10; ++i) {
    FailOnce w;
    r->Run(std::ref(w));
  }
  EXPECT_EQ(r->Strategy()->Snapshot().retryQpsToken, 0);
  clock->Advance(Second);
  // The task refills before it sleeps again, so waiting for the sleeper lets the refill finish
  // before the tokens are read.
  ASSERT_TRUE(clock->WaitForSleepers(1));
  EXPECT_EQ(r->Strategy()->Snapshot().retryQpsToken, 10);
}

}  // namespace
}  // namespace kov_corelib::retrier
