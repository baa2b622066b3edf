#include "lib/kov-corelib/retrier/retrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "lib/kov-corelib/retrier/metric_sink.h"
#include "lib/trace/trace_test_util.h"

namespace kov_corelib::retrier {
namespace {

using base::Millisecond;
using base::Second;

// A clock whose sleeps return at once, moving its time on and recording the
// durations asked for.
class RecordingClock : public base::Clock {
 public:
  base::Time Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return base::Time::Unix(1700000000, 0).Add(base::Duration(mono_ - origin()));
  }
  std::chrono::steady_clock::time_point Mono() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return mono_;
  }
  void Sleep(base::Duration d) const override {
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.push_back(d);
    if (d.Nanoseconds() > 0) mono_ += d.chrono();
  }
  std::vector<base::Duration> Sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }

 private:
  static std::chrono::steady_clock::time_point origin() {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1));
  }
  mutable std::mutex mu_;
  mutable std::chrono::steady_clock::time_point mono_ = origin();
  mutable std::vector<base::Duration> sleeps_;
};

// Answers with a fixed action for errors and Succeed for success; counts calls.
class FixedClassifier : public Classifier {
 public:
  explicit FixedClassifier(Action onError) : onError_(onError) {}
  Action Classify(const base::Error& err) override {
    calls.fetch_add(1);
    return err ? onError_ : Succeed;
  }
  std::atomic<int> calls{0};

 private:
  Action onError_;
};

// Work that fails `failures` times with errors "e0", "e1", ... and then succeeds.
struct FlakyWork {
  int failures;
  std::vector<base::Error> errors;
  int calls = 0;
  base::Error operator()() {
    const int i = calls++;
    if (i >= failures) return {};
    errors.push_back(base::New("e" + std::to_string(i)));
    return errors.back();
  }
};

std::vector<base::Duration> Ms(std::initializer_list<int> ms) {
  std::vector<base::Duration> out;
  for (int m : ms) out.push_back(m * Millisecond);
  return out;
}

TEST(RetrierTest, AttemptsSleepsAndResults) {
  const struct {
    const char* name;
    std::vector<base::Duration> backoff;
    std::shared_ptr<Classifier> classifier;  // null: DefaultClassifier
    int failures;
    int wantCalls;
    std::vector<base::Duration> wantSleeps;
    bool wantOk;
  } cases[] = {
      {"empty list runs once", {}, std::make_shared<FixedClassifier>(Retry), 5, 1, {}, false},
      {"FastRetry: n + 1 runs, no sleep", Ms({100, 200, 400}),
       std::make_shared<FixedClassifier>(FastRetry), 9, 4, {}, false},
      {"Fail stops after one attempt", Ms({100, 200}), std::make_shared<FixedClassifier>(Fail), 9,
       1, {}, false},
      {"Retry sleeps every interval", Ms({100, 200, 400}), std::make_shared<FixedClassifier>(Retry),
       9, 4, Ms({100, 200, 400}), false},
      {"default classifier stops at the first success", Ms({100, 200, 400, 800}), nullptr, 2, 3,
       Ms({100, 200}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClock clock;
    auto r = New(c.backoff, c.classifier);
    r->WithClock(clock);
    FlakyWork work{c.failures, {}};
    base::Error err = r->Run(std::ref(work));
    EXPECT_EQ(work.calls, c.wantCalls);
    EXPECT_EQ(clock.Sleeps(), c.wantSleeps);
    if (c.wantOk) {
      EXPECT_FALSE(err);
    } else {
      ASSERT_FALSE(work.errors.empty());
      EXPECT_EQ(err, work.errors.back());  // the last attempt's own error, unwrapped
    }
  }
}

TEST(RetrierTest, RetryLinesOnTheSpan) {
  trace::testing::LogCapture capture;
  RecordingClock clock;
  auto r = New(Ms({1, 1, 1, 1, 1}));
  r->WithClock(clock);
  int attempt = 0;
  base::Error err = r->Run([&]() -> base::Error {
    const int i = attempt++;
    if (i == 0) r->SetMessage("first");
    return i < 2 ? base::New("boom" + std::to_string(i)) : base::Error();
  });
  EXPECT_FALSE(err);
  const std::string text = capture.Text();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\[INFO\] retrier\.cpp:\d+ \[[0-9a-f]{16}:[0-9a-f]{16}\] retry\.name:  retry reason: boom0 msg:first 0/5\n)")))
      << text;
  // The message is cleared before each attempt.
  EXPECT_NE(text.find("retry.name:  retry reason: boom1 msg: 1/5\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("2/5"), std::string::npos);
}

TEST(RetrierTest, FinalFailureIsNotLogged) {
  trace::testing::LogCapture capture;
  RecordingClock clock;
  auto r = New(Ms({1}), std::make_shared<FixedClassifier>(Fail));
  r->WithClock(clock);
  EXPECT_TRUE(r->Run([] { return base::New("x"); }));
  EXPECT_EQ(capture.Text(), "");
}

TEST(RetrierTest, DoneContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  RecordingClock clock;
  auto classifier = std::make_shared<FixedClassifier>(Retry);
  auto r = New(Ms({100, 100}), classifier);
  r->WithClock(clock).WithContext(ctx);
  FlakyWork failing{9, {}};
  base::Error err = r->Run(std::ref(failing));
  EXPECT_EQ(err, failing.errors.at(0));
  EXPECT_EQ(failing.calls, 1);
  EXPECT_EQ(classifier->calls.load(), 0);
  EXPECT_TRUE(clock.Sleeps().empty());

  FlakyWork ok{0, {}};
  EXPECT_FALSE(r->Run(std::ref(ok)));
  EXPECT_EQ(classifier->calls.load(), 1);
}

TEST(RetrierTest, CancelledContextEndsTheWaitAtOnce) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto r = New({base::Hour, base::Hour});
  r->WithContext(ctx);  // the system clock: a real one-hour wait
  std::atomic<int> calls{0};
  std::thread canceller([&, cancel = cancel] {
    while (calls.load() == 0) std::this_thread::yield();
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  base::Error err = r->Run([&] {
    calls.fetch_add(1);
    return base::New("down");
  });
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(err.Message(), "down");
  EXPECT_EQ(calls.load(), 1);
}

TEST(RetrierTest, CancelledContextEndsAWaitOnAnInjectedClock) {
  base::FakeClock clock;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto r = New({Second, Second});
  r->WithClock(clock).WithContext(ctx);
  int calls = 0;
  base::Error err;
  std::thread run([&] {
    err = r->Run([&] {
      ++calls;
      return base::New("down");
    });
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  cancel();
  clock.Advance(Second);
  run.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err.Message(), "down");
}

TEST(RetrierTest, Jitter) {
  trace::testing::LogCapture quiet;
  auto r = New(std::vector<base::Duration>(200, 200 * Millisecond));
  RecordingClock clock;
  r->WithClock(clock);
  r->SetJitter(1.5);
  r->SetJitter(-0.1);
  r->Run([] { return base::New("x"); });
  for (base::Duration d : clock.Sleeps()) ASSERT_EQ(d, 200 * Millisecond);

  for (double jit : {0.5, 1.0}) {
    RecordingClock jclock;
    r->WithClock(jclock);
    r->SetJitter(jit);
    r->Run([] { return base::New("x"); });
    const auto sleeps = jclock.Sleeps();
    ASSERT_EQ(sleeps.size(), 200u);
    bool varied = false;
    for (base::Duration d : sleeps) {
      EXPECT_GE(d.Nanoseconds(), static_cast<int64_t>(200e6 * (1 - jit)));
      EXPECT_LE(d.Nanoseconds(), static_cast<int64_t>(200e6 * (1 + jit)));
      varied = varied || d != sleeps[0];
    }
    EXPECT_TRUE(varied) << jit;
  }
}

TEST(RetrierTest, MetricsOfARunThatRetried) {
  auto sink = std::make_shared<trace::testing::RecordingMetrics>();
  RecordingClock clock;
  auto r = New(Ms({100, 200}));
  r->WithClock(clock).WithMetricClient(sink);
  r->SetClientT({"client", "mgmt"});
  r->SetEndpointT({"endpoint", "ping"});
  FlakyWork ok{0, {}};
  r->Run(std::ref(ok));
  EXPECT_TRUE(sink->Emits().empty());  // no retry, no metric

  FlakyWork work{2, {}};
  EXPECT_FALSE(r->Run(std::ref(work)));
  const auto emits = sink->Emits();
  ASSERT_EQ(emits.size(), 3u);
  const std::vector<metrics_core::T> clientFirst{{"client", "mgmt"}, {"endpoint", "ping"}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(emits[i].kind, "counter");
    EXPECT_EQ(emits[i].name, "invoke.retry");
    EXPECT_EQ(std::get<int64_t>(emits[i].value), 1);
    EXPECT_EQ(emits[i].tags, clientFirst);
  }
  EXPECT_EQ(emits[2].kind, "timer");
  EXPECT_EQ(emits[2].name, "invoke.retry.cost.latency");
  EXPECT_EQ(std::get<int64_t>(emits[2].value), 300000);  // whole microseconds
  EXPECT_EQ(emits[2].tags, (std::vector<metrics_core::T>{{"endpoint", "ping"}, {"client", "mgmt"}}));
}

TEST(RetrierTest, LatencyIsEmittedWhenTheWorkThrows) {
  auto sink = std::make_shared<trace::testing::RecordingMetrics>();
  RecordingClock clock;
  auto r = New(Ms({10, 10}));
  r->WithClock(clock).WithMetricClient(sink);
  int calls = 0;
  EXPECT_THROW(r->Run([&]() -> base::Error {
    if (calls++ == 0) return base::New("x");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  ASSERT_EQ(sink->Emits().size(), 2u);
  EXPECT_EQ(sink->Emits()[1].name, "invoke.retry.cost.latency");
}

class WrapperSink : public trace::testing::RecordingMetrics, public PreRegistrableMetrics {
 public:
  void PreRegisterMetrics() override { preRegistered.fetch_add(1); }
  std::atomic<int> preRegistered{0};
};

TEST(RetrierTest, WrapperSinkIsPreRegistered) {
  auto wrapper = std::make_shared<WrapperSink>();
  auto r = New({});
  r->WithMetricClient(wrapper);
  EXPECT_EQ(wrapper->preRegistered.load(), 1);
  r->WithMetricClient(std::make_shared<trace::testing::RecordingMetrics>());  // any other kind
  EXPECT_EQ(wrapper->preRegistered.load(), 1);
}

TEST(RetrierTest, ConcurrentRunsKeepTheirOwnMessages) {
  trace::testing::LogCapture capture;
  auto r = New({base::Duration(0), base::Duration(0)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        int attempt = 0;
        const std::string tag = "t" + std::to_string(t);
        r->Run([&]() -> base::Error {
          r->SetMessage(tag);
          return attempt++ == 0 ? base::New("e-" + tag) : base::Error();
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = capture.Text();
  std::regex line(R"(retry reason: e-(t\d) msg:(t\d) 0/2)");
  int lines = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ((*it)[1].str(), (*it)[2].str());
    ++lines;
  }
  EXPECT_EQ(lines, 160);
}

}  // namespace
}  // namespace kov_corelib::retrier
