#include "pkg/adaptive/task_controller.h"

#include "pkg/adaptive/test_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace adaptive {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const base::Error kThrottled = base::New("503 SlowDown");

using Source = testing::FakeSource;
using Probe = testing::FakeProbe;
using Lines = testing::LogLines;

class Pool : public SplitPoolActuator, public SizePoolObserver {
 public:
  void Tune(int64_t size) override { tuned.push_back(size); }
  void UpdateSizeLimits(int64_t s, int64_t l) override { limits = {s, l}; }
  std::pair<int64_t, int64_t> SizePoolInflight() override { return inflight; }
  std::vector<int64_t> tuned;
  std::pair<int64_t, int64_t> limits{-1, -1}, inflight{0, 0};
};

class Classifier : public ErrorClassifier {
 public:
  base::Duration GetRetryAfter(const base::Error&) override { return retryAfter; }
  bool IsCanceled(const base::Error&) override { return false; }
  bool IsThrottle(const base::Error& e) override { return e == kThrottled; }
  bool IsTimeout(const base::Error&) override { return false; }
  base::Duration retryAfter;
};

class FixedCap : public CapProvider {
 public:
  int64_t Cap() override { return cap; }
  std::atomic<int64_t> cap{0};
};

struct ControllerFixture {
  base::FakeClock clock;
  std::shared_ptr<Source> source = std::make_shared<Source>();
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<Classifier> classifier = std::make_shared<Classifier>();
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
  std::unique_ptr<AdaptiveController> Make(std::vector<Option> extra = {}) {
    std::vector<Option> opts = {WithClock(clock), WithLogger(log), WithSystemProbe(probe),
                                WithErrorClassifier(classifier)};
    opts.insert(opts.end(), extra.begin(), extra.end());
    return std::make_unique<AdaptiveController>(source, pool, opts);
  }
  void Tick(AdaptiveController& c, base::Duration d = seconds(2)) {
    clock.Advance(d);
    c.Step();
  }
};

TEST(TaskControllerTest, StartingConcurrencyMaximumAndCaps) {
  struct Case {
    int64_t poolCap, wantMax, wantStart;
  };
  for (Case k : {Case{100, 100, 50}, Case{1, 1, 1}, Case{0, 1, 1}}) {
    ControllerFixture f;
    f.source->cap = k.poolCap;
    auto c = f.Make();
    EXPECT_EQ(c->Observable()->MaxConcurrency(), k.wantMax) << k.poolCap;
    EXPECT_EQ(c->Observable()->CurrentConcurrency(), k.wantStart) << k.poolCap;
    EXPECT_EQ(f.pool->tuned, std::vector<int64_t>{k.wantStart});
    EXPECT_EQ(f.log->Count("adaptive: init concurrency="), 1);
  }
  ControllerFixture f;
  auto cap = std::make_shared<FixedCap>();
  cap->cap = -1;
  auto c = f.Make({WithCapProvider(cap)});
  EXPECT_EQ(c->Observable()->MaxConcurrency(), 100);
  cap->cap = 3;
  f.Tick(*c);
  EXPECT_EQ(c->Observable()->MaxConcurrency(), 3);
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 3);
}

TEST(TaskControllerTest, IncreasesTowardTheMaximumAndLogsCappedOnce) {
  ControllerFixture f;
  f.source->cap = 10;
  auto c = f.Make();  // starts at 5, no quotas: MinStep increases
  f.Tick(*c);         // warm-up snapshot, then an increase
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 6);
  for (int i = 0; i < 8; ++i) f.Tick(*c);
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 10);
  EXPECT_GE(c->Observable()->IncreaseDecisions(), 9);
  EXPECT_EQ(f.log->Count("adaptive: no_change concurrency=10 reason=no_quota (capped)"), 1);
  EXPECT_EQ(f.log->Count("task_id=7 concurrency="), f.log->Count("apply_adjust") + f.log->Count("guard_decision"));
  for (int i = 0; i < 15; ++i) f.Tick(*c);
  EXPECT_EQ(f.log->Count("(capped)"), 2) << "once more after 30 s";
}

TEST(TaskControllerTest, QuotaBackoffCountsAndRecordsTimes) {
  ControllerFixture f;
  f.source->bwQuota = 1000;
  auto c = f.Make();
  c->Step();  // the warm-up snapshot: far below the quota, an accelerated increase
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 75);
  f.source->bytes = 3000;  // 1500 B/s over 2 s: utilisation 1.5
  f.Tick(*c);
  EXPECT_EQ(c->Observable()->QuotaBackoffs(), 1);
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 60) << "75 x 0.8";
  EXPECT_EQ(f.log->Count("apply_adjust task_id=7 concurrency=60 max=100 pool_cap=100 75->60 reason=quota_exceeded"), 1);

  ControllerFixture one;
  one.source->cap = 1;
  one.probe->cpu = 90;
  auto low = one.Make();
  low->Step();
  EXPECT_EQ(low->Observable()->CurrentConcurrency(), 1) << "0 is clamped to the minimum";
  EXPECT_EQ(low->Observable()->DecreaseDecisions(), 1);
  EXPECT_EQ(low->Observable()->CPUBackoffs(), 1);
}

TEST(TaskControllerTest, ThrottlingAtTheMinimumDoesNotBlockGrowthForever) {
  ControllerFixture f;
  f.source->cap = 2;  // starts at 1
  auto c = f.Make();
  c->ObserveError(kThrottled);  // at the minimum: no fast-path change, the event stays counted
  c->Step();
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 1);
  EXPECT_EQ(c->Observable()->ThrottleBackoffs(), 2) << "the fast path's and the step's, both unchanged";
  f.Tick(*c, seconds(3));
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 2) << "the spent events let the scale-up act";
}

TEST(TaskControllerTest, RepeatedFreezeIsLoggedOnceThenEvery30Seconds) {
  ControllerFixture f;
  f.source->bwQuota = 1000;
  f.source->running = 2;
  auto c = f.Make();
  c->Step();
  const int64_t held = c->Observable()->CurrentConcurrency();
  f.classifier->retryAfter = seconds(300);  // the throttle guard freezes the chain
  c->ObserveError(kThrottled);
  for (int i = 0; i < 10; ++i) f.Tick(*c);  // 20 s
  EXPECT_EQ(f.log->Count("action=freeze reason=throttle_suppressed"), 1);
  for (int i = 0; i < 6; ++i) f.Tick(*c);  // 32 s
  EXPECT_EQ(f.log->Count("action=freeze reason=throttle_suppressed"), 2);
  f.source->running = 3;
  f.Tick(*c);
  EXPECT_EQ(f.log->Count("action=freeze reason=throttle_suppressed"), 3) << "a new running count logs at once";
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), held);
}

TEST(TaskControllerTest, ThrottleFastPath) {
  ControllerFixture f;
  auto c = f.Make();
  c->ObserveError({});
  c->ObserveError(base::New("other"));
  EXPECT_EQ(c->Observable()->TotalDecisions(), 0);
  c->ObserveError(kThrottled);
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 45) << "one event: 0.9";
  EXPECT_EQ(c->Observable()->ThrottleBackoffs(), 1);
  f.clock.Advance(seconds(1));
  c->ObserveError(kThrottled);
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 45) << "within the cooldown";
  f.clock.Advance(milliseconds(100));
  c->ObserveError(kThrottled);
  EXPECT_EQ(c->Observable()->CurrentConcurrency(), 36) << "1.1 s after the backoff; two events counted: 45 x 0.8";

  f.source->running = 10;  // 10 x 3 x 1.5 = 45 < 46 skips, 45 proceeds
  for (int64_t conc : {46, 45}) {
    ControllerFixture g;
    g.source->running = 10;
    g.source->cap = conc * 2;
    auto h = g.Make();
    h->ObserveError(kThrottled);
    EXPECT_EQ(h->Observable()->ThrottleBackoffs(), conc == 45 ? 1 : 0) << conc;
  }
  ControllerFixture r;
  r.classifier->retryAfter = seconds(5);
  auto w = r.Make();
  w->ObserveError(kThrottled);
  EXPECT_EQ(w->Observable()->TotalDecisions(), 0) << "a Retry-After window freezes, unrecorded";
}

using Split = std::pair<int64_t, int64_t>;

TEST(TaskControllerTest, ShareSplit) {
  EXPECT_EQ(splitPool(10, 700), Split(7, 3));
  EXPECT_EQ(splitPool(2, 700), Split(1, 1));
  EXPECT_EQ(splitPool(3, 900), Split(2, 1));
  EXPECT_EQ(splitPool(1, 500), Split(0, 1));
  EXPECT_EQ(splitPool(100, 200), Split(20, 80));

  ControllerFixture f;
  f.source->cap = 20;  // starts at 10
  ShareSplitConfig half;
  half.SmallDefault = 500;
  auto c = f.Make({WithShareSplit(half), WithConfig(DefaultConfig())});
  EXPECT_EQ(f.pool->limits, Split(7, 3)) << "starts at 700 whatever the option says";
  f.pool->inflight = {0, 3};
  f.probe->cpu = 50;
  f.source->cap = 10;  // holds the concurrency at 10
  c->Step();
  EXPECT_EQ(c->Observable()->SmallSharePermille(), 700) << "one idle step only starts the streak";
  f.Tick(*c);
  EXPECT_EQ(c->Observable()->SmallSharePermille(), 600) << "small idle and large full twice: two steps down";
  EXPECT_EQ(f.pool->limits, Split(6, 4));
  EXPECT_EQ(f.log->Count("adaptive: adjust_share old=700 new=600"), 1);

  for (double load : {85.0, 80.0}) {
    ControllerFixture cpu;
    cpu.source->cap = 20;
    auto d = cpu.Make({WithShareSplit(DefaultConfig().ShareSplit)});
    cpu.probe->cpu = load;
    cpu.source->cap = 10;
    d->Step();  // no rule of the in-flight counts yet: the CPU decides
    EXPECT_EQ(d->Observable()->SmallSharePermille(), load > 80 ? 650 : 700) << load;
  }
  ControllerFixture two;
  two.source->cap = 4;  // starts at 2
  auto e = two.Make({WithShareSplit(DefaultConfig().ShareSplit)});
  two.probe->cpu = 99;
  two.source->cap = 2;
  for (int i = 0; i < 3; ++i) two.Tick(*e);
  EXPECT_EQ(e->Observable()->SmallSharePermille(), 700) << "below 3 the share never moves";
}

TEST(TaskControllerTest, LoopRunsAndStopsWhileErrorsArrive) {
  ControllerFixture f;
  auto c = std::make_unique<AdaptiveController>(
      f.source, f.pool,
      std::vector<Option>{WithLogger(f.log), WithErrorClassifier(f.classifier), [](controllerOptions& o) {
                            o.cfg.Interval = milliseconds(5);
                          }});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  c->Start(ctx);
  c->Start(ctx);
  std::vector<std::thread> workers;
  for (int t = 0; t < 32; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        c->ObserveError(i % 3 ? base::Error() : kThrottled);
        if (i % 50 == 0) c->RefreshLimits();
      }
    });
  }
  for (auto& w : workers) w.join();
  std::this_thread::sleep_for(milliseconds(30));
  cancel();
  c->Stop();
  EXPECT_GE(c->Observable()->TotalDecisions(), 1);
  EXPECT_GE(c->Observable()->CurrentConcurrency(), 1);
  EXPECT_LE(c->Observable()->CurrentConcurrency(), 100);
}

}  // namespace
}  // namespace adaptive
