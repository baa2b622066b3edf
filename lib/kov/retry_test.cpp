/*
 * Checks the classifiers against a table of errors, the sleep arithmetic by exact values, and the
 * retry loop by real time. The loop tests pass Run a work function that always fails and records
 * when it was called, so the number of entries gives the attempts and the gaps between them give
 * the sleeps. Lower bounds on the gaps hold on a slow machine; the deadline and cancel tests also
 * rely on the short waits not being delayed too much.
 */
#include "lib/kov/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/kov/error.h"
#include "lib/sys/http/transport_error.h"

namespace kov {
namespace {

base::Error ServerError(int status, std::string ec = "") {
  auto e = std::make_shared<KovServerError>();
  e->RequestInfo.StatusCode = status;
  e->EC = std::move(ec);
  return base::Error(e);
}

// The cause is a TransportError wrapped in a client error, the shape that StatusCodeClassifier
// looks for through Cause.
base::Error TransportFailure() {
  base::Error cause = base::MakeError<sys::http::TransportError>(
      sys::http::FailureKind::kConnect, "GET", "http://h/", "connection refused", false);
  return newKovClientError(cause.Message(), cause);
}

TEST(KovRetry, ClassifierTable) {
  struct Row {
    std::string name;
    base::Error err;
    // The expected answers of StatusCodeClassifier and ServerErrorClassifier, in that order; they
    // differ for the throttled 400 and the transport failure.
    retryAction status, server;
  } rows[] = {
      {"none", {}, NoRetry, NoRetry},
      {"500", ServerError(500), Retry, Retry},
      {"503", ServerError(503), Retry, Retry},
      {"429", ServerError(429), Retry, Retry},
      {"404", ServerError(404), NoRetry, NoRetry},
      {"403", ServerError(403), NoRetry, NoRetry},
      {"400 throttled", ServerError(400, "0005-00000044"), Retry, NoRetry},
      {"400 other", ServerError(400, "0005-00000045"), NoRetry, NoRetry},
      {"transport", TransportFailure(), Retry, NoRetry},
      {"validation", InvalidACL, NoRetry, NoRetry},
      {"client with plain cause", newKovClientError("x", base::New("y")), NoRetry, NoRetry},
      {"plain", base::New("plain"), NoRetry, NoRetry},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StatusCodeClassifier().Classify(r.err), r.status);
    EXPECT_EQ(ServerErrorClassifier().Classify(r.err), r.server);
    EXPECT_EQ(NoRetryClassifier().Classify(r.err), NoRetry);
  }
}

TEST(KovRetry, SleepsAndBackoff) {
  retryer r(exponentialBackoff(3, 100 * base::Millisecond));
  // Step 0 is 100 ms, so the 2 s wait is longer and wins.
  EXPECT_EQ(r.calcSleep(0, 2), 2 * base::Second);
  EXPECT_EQ(r.calcSleep(0, 100), 60 * base::Second);
  // Step 2 is 100 ms doubled twice; a wait of -1 or 0 seconds cannot exceed it.
  EXPECT_EQ(r.calcSleep(2, -1), 400 * base::Millisecond);
  EXPECT_EQ(r.calcSleep(2, 0), 400 * base::Millisecond);
  EXPECT_EQ(exponentialBackoff(3, 100 * base::Millisecond),
            (std::vector<base::Duration>{100 * base::Millisecond, 200 * base::Millisecond,
                                         400 * base::Millisecond}));
  EXPECT_TRUE(exponentialBackoff(0, base::Second).empty());
  // Huge waits and long doubling saturate instead of wrapping round to short or negative sleeps.
  EXPECT_EQ(r.calcSleep(0, INT64_MAX), 60 * base::Second);
  // The quotient is 9223372036, so this is the smallest whole number of seconds whose nanoseconds
  // no longer fit in int64_t.
  EXPECT_EQ(r.calcSleep(0, INT64_MAX / 1000000000 + 1), 60 * base::Second);
  // From 1 s the doubling reaches 2^33 s at index 33; from index 34 on each step is the longest
  // duration.
  std::vector<base::Duration> many = exponentialBackoff(80, base::Second);
  for (size_t i = 1; i < many.size(); i++) EXPECT_GE(many[i], many[i - 1]) << i;
  retryer longer(many);
  EXPECT_EQ(longer.calcSleep(79, 0), 60 * base::Second);
  // Both values are out of range and must leave the initial 0 in place.
  r.SetJitter(1.5);
  r.SetJitter(-0.1);
  EXPECT_EQ(r.jitter(), 0);
  r.SetJitter(0.25);
  EXPECT_EQ(r.jitter(), 0.25);
}

struct Counter {
  std::vector<std::chrono::steady_clock::time_point> at;
  // The returned function keeps a pointer to this Counter, which must outlive the Run call. It
  // also checks that attempts are numbered from 0 without gaps.
  retryWork Failing(base::Error err) {
    return [this, err](int n) -> std::pair<int64_t, base::Error> {
      EXPECT_EQ(n, static_cast<int>(at.size()));
      at.push_back(std::chrono::steady_clock::now());
      // With -1 as the wait, the back-off list alone sets the sleep.
      return {-1, err};
    };
  }
};

// The cast drops the fraction of a millisecond, so the bounds below sit 1 ms under the nominal
// sleeps.
int64_t MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST(KovRetry, RunRepeatsWhileRetryableAndReturnsTheLastError) {
  retryer r(exponentialBackoff(3, 20 * base::Millisecond));
  Counter c;
  base::Error last = ServerError(503);
  EXPECT_EQ(r.Run(base::Background(), c.Failing(last), StatusCodeClassifier()), last);
  // The first attempt plus one for each of the three steps.
  ASSERT_EQ(c.at.size(), 4u);
  EXPECT_GE(MsBetween(c.at[0], c.at[1]), 19);
  EXPECT_GE(MsBetween(c.at[1], c.at[2]), 39);
  EXPECT_GE(MsBetween(c.at[2], c.at[3]), 79);

  Counter once;
  // A 404 is final: the error comes back after one attempt, with no sleep.
  EXPECT_TRUE(r.Run(base::Background(), once.Failing(ServerError(404)), StatusCodeClassifier()));
  EXPECT_EQ(once.at.size(), 1u);

  // An empty back-off list turns retries off even for a retryable error.
  retryer none(exponentialBackoff(0, base::Second));
  Counter single;
  none.Run(base::Background(), single.Failing(ServerError(503)), StatusCodeClassifier());
  EXPECT_EQ(single.at.size(), 1u);
}

TEST(KovRetry, DeadlineAllowsOnlyTheRetriesThatFit) {
  retryer r(exponentialBackoff(3, 100 * base::Millisecond));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(150));
  Counter c;
  r.Run(ctx, c.Failing(ServerError(500)), StatusCodeClassifier());
  cancel();
  EXPECT_EQ(c.at.size(), 2u);  // 100 ms fits, the following 200 ms does not

  auto [done, cancel2] = base::WithCancel(base::Background());
  // The context has ended before Run starts, yet the first attempt is still made, because the
  // context is looked at only before a retry.
  cancel2();
  Counter d;
  r.Run(done, d.Failing(ServerError(500)), StatusCodeClassifier());
  EXPECT_EQ(d.at.size(), 1u);
}

TEST(KovRetry, CancelDuringTheSleepEndsAtOnce) {
  retryer r(exponentialBackoff(3, 5 * base::Second));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The cancel comes about 50 ms into a 5 s sleep, so a total under 1000 ms shows that the wait
  // was cut short.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c();
  });
  Counter c;
  auto start = std::chrono::steady_clock::now();
  base::Error last = ServerError(503);
  EXPECT_EQ(r.Run(ctx, c.Failing(last), StatusCodeClassifier()), last);
  t.join();
  EXPECT_EQ(c.at.size(), 1u);
  EXPECT_LT(MsBetween(start, std::chrono::steady_clock::now()), 1000);
}

}  // namespace
}  // namespace kov
