/*
 * Runs the classifier over hand-built error chains and checks the action returned, the waits asked
 * for and the text logged. Small builders make the server, network and client errors, and the
 * table nests them in different orders, because where a verdict sits in the chain decides whether
 * it counts. The table's sleeper only records, so a 60-second wait costs no time. The last test
 * uses the real wait instead, first to its end and then cut short by a cancelled context.
 */
#include "migrator/classifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "backend/vfs/errors.h"
#include "lib/kov/error.h"
#include "lib/sys/http/transport_error.h"
#include "testing/log_capture.h"

namespace migrator {
namespace {

using kov_corelib::retrier::Action;

// The header text goes in unparsed, so a case can pass a date or a number above the cap. A null
// retryAfter leaves the header out.
base::Error ServerError(int status, const char* retryAfter) {
  auto e = std::make_shared<kov::KovServerError>();
  e->RequestInfo.StatusCode = status;
  // Stored as received, in lower case: the lookup ignores letter case.
  if (retryAfter != nullptr) e->RequestInfo.Header["retry-after"] = {retryAfter};
  return base::Error(e);
}

// Puts the verdict outermost. Wrapping the result again with base::Wrap buries it, and the table
// then expects Fail even for a retrying 503.
base::Error Wrap(base::Error raw, Action a) { return backend::vfs::NewWrapError(std::move(raw), a); }

base::Error NetworkError(bool timeout) {
  return base::MakeError<sys::http::TransportError>(sys::http::FailureKind::kReceive, "PUT", "http://x/k",
                                                    "read stalled", timeout);
}

// An empty cause is allowed and gives a client error without one, which the table expects to fail.
base::Error ClientError(base::Error cause) { return kov::newKovClientError("put failed", std::move(cause)); }

struct Case {
  const char* name;
  base::Error err;
  Action want;
  std::vector<base::Duration> sleeps;  // the Retry-After waits asked for
  const char* log;                     // a line the call logs, or null for none
};

TEST(Classifier, Table) {
  // Its case wraps it and still expects Retry, whereas a wrapped client error is expected to fail.
  const base::Error precondition = backend::vfs::ErrorPreconditionFailed;
  const std::vector<Case> cases = {
      {"no error", {}, Action::Succeed, {}, nullptr},
      {"canceled text inside a retrying wrap",
       Wrap(base::Wrap(base::Canceled, "put"), Action::Retry), Action::Fail, {}, nullptr},
      {"plain cancellation", base::Canceled, Action::Fail, {}, nullptr},
      {"wrap around a network error", Wrap(NetworkError(true), Action::FastRetry), Action::FastRetry, {}, nullptr},
      {"wrap with Succeed", Wrap(base::New("odd"), Action::Succeed), Action::Succeed, {}, nullptr},
      {"503 with Retry-After 2", Wrap(ServerError(503, "2"), Action::Retry), Action::Retry,
       {2 * base::Second}, "request kov need sleep, retry after 2 seconds"},
      {"Retry-After 0", Wrap(ServerError(503, "0"), Action::Fail), Action::Fail, {},
       "request kov need sleep, retry after 0 seconds"},
      {"Retry-After as a date", Wrap(ServerError(503, "Wed, 21 Oct 2015 07:28:00 GMT"), Action::Retry),
       Action::Retry, {}, nullptr},
      {"Retry-After above the cap", Wrap(ServerError(429, "3600"), Action::Retry), Action::Retry,
       {60 * base::Second}, "request kov need sleep, retry after 3600 seconds"},
      {"server error deep in the raw chain", Wrap(base::Wrap(ServerError(503, "1"), "put"), Action::Retry),
       Action::Retry, {1 * base::Second}, "retry after 1 seconds"},
      {"a wrap wrapped again is no wrap", base::Wrap(Wrap(ServerError(503, "2"), Action::Retry), "upload"),
       Action::Fail, {}, nullptr},
      {"precondition failed wrapped", base::Wrap(precondition, "open"), Action::Retry, {}, nullptr},
      {"client error with a time-out cause", ClientError(NetworkError(true)), Action::Retry, {}, nullptr},
      {"client error whose cause says no time-out", ClientError(NetworkError(false)), Action::Retry, {}, nullptr},
      {"client error without cause", ClientError({}), Action::Fail, {}, nullptr},
      {"client error with a plain cause", ClientError(base::New("bad input")), Action::Fail, {}, nullptr},
      {"client error wrapped", base::Wrap(ClientError(NetworkError(true)), "x"), Action::Fail, {}, nullptr},
      {"anything else", base::New("boom"), Action::Fail, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so a line logged by an earlier one cannot satisfy this
    // search.
    testing_util::ScopedLogCapture logs;
    std::vector<base::Duration> slept;
    Classifier cl(base::Background(), [&](const base::Context&, base::Duration d) { slept.push_back(d); });
    EXPECT_EQ(cl.Classify(c.err), c.want);
    // Compares count as well as length: for "0" the line is logged, yet the sleeper must not be
    // called at all.
    EXPECT_EQ(slept, c.sleeps);
    if (c.log != nullptr) {
      EXPECT_NE(logs.out().text().find(c.log), std::string::npos) << logs.out().text();
    } else {
      // Only the Retry-After line is ruled out; other log output is allowed.
      EXPECT_EQ(logs.out().text().find("need sleep"), std::string::npos) << logs.out().text();
    }
  }
}

TEST(Classifier, RetryAfterSleepsAndEndsOnCancel) {
  // A real wait of about one second.
  {
    Classifier cl(base::Background());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cl.Classify(Wrap(ServerError(503, "1"), Action::Retry)), Action::Retry);
    // The bound sits 50 ms under the requested second to leave room for timing slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  }
  // A wait of an hour that the engine's cancel ends at once.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Classifier cl(ctx);
  // The init-capture is needed because a structured binding cannot be captured by its plain name
  // before C++20.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // Cancelling ends the wait but leaves the verdict as it was, so Retry is still expected.
  EXPECT_EQ(cl.Classify(Wrap(ServerError(429, "3600"), Action::Retry)), Action::Retry);
  // The cap turns 3600 into 60 seconds, so a wait that ignored the cancel would overrun this bound
  // by far.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Destroying a thread that is still joinable would terminate the process.
  canceller.join();
}

}  // namespace
}  // namespace migrator
