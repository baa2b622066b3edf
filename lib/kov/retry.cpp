/*
 * Run drives each request: it calls the work, asks the classifier about the error, takes a sleep
 * from calcSleep, asks worthToRetry whether the deadline allows it, and waits on the context
 * before the next attempt. Every way out of that loop returns the latest error, so a caller sees
 * the same result whether the steps ran out, the error was final or the context ended.
 */
#include "lib/kov/retry.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

#include "lib/kov/error.h"
#include "lib/sys/http/transport_error.h"

namespace kov {
namespace {

bool RetryableStatus(int status) { return status >= 500 || status == 429; }

}  // namespace

std::shared_ptr<const classifier> SharedStatusCodeClassifier() {
  static const StatusCodeClassifier instance;
  // The aliasing constructor with an empty owner gives a pointer that has no control block, so
  // copies touch no counter and nothing deletes the static object.
  return std::shared_ptr<const classifier>(std::shared_ptr<const classifier>(), &instance);
}

std::shared_ptr<const classifier> SharedNoRetryClassifier() {
  static const NoRetryClassifier instance;
  return std::shared_ptr<const classifier>(std::shared_ptr<const classifier>(), &instance);
}

retryAction StatusCodeClassifier::Classify(const base::Error& err) const {
  // No error means success, and NoRetry is what ends the loop in Run.
  if (!err) return NoRetry;
  if (const auto* s = dynamic_cast<const KovServerError*>(err.get())) {
    int status = s->RequestInfo.StatusCode;
    if (RetryableStatus(status)) return Retry;
    if (status == 400 && s->EC == "0005-00000044") return Retry;
    return NoRetry;
  }
  if (const auto* c = dynamic_cast<const KovClientError*>(err.get())) {
    // Every failure of the HTTP layer can tell whether it was a time-out; only the kind counts.
    if (c->Cause && base::As<sys::http::TransportError>(c->Cause) != nullptr) return Retry;
  }
  return NoRetry;
}

retryAction ServerErrorClassifier::Classify(const base::Error& err) const {
  if (const auto* s = dynamic_cast<const KovServerError*>(err.get())) {
    if (RetryableStatus(s->RequestInfo.StatusCode)) return Retry;
  }
  return NoRetry;
}

std::vector<base::Duration> exponentialBackoff(int n, base::Duration base) {
  std::vector<base::Duration> out;
  const base::Duration longest(INT64_MAX);
  for (int i = 0; i < n; ++i) {
    out.push_back(base);
    // Doubling stops at the longest duration instead of wrapping round.
    base = base > longest / 2 ? longest : base * 2;
  }
  return out;
}

base::Duration MinDuration(base::Duration t1, base::Duration t2) { return t1 <= t2 ? t1 : t2; }

void retryer::SetJitter(double jit) {
  if (jit >= 0 && jit <= 1) jitter_ = jit;
}

// i must be below steps(), since the index is not checked. A waitSec of -1 makes r negative, so
// the back-off step wins.
base::Duration retryer::calcSleep(size_t i, int64_t waitSec) const {
  base::Duration b = backoff_[i];
  // The store's wait in seconds, taken only up to the longest sleep (no overflow of a huge one).
  const int64_t maxSec = kMaxRetrySleep.Nanoseconds() / base::Second.Nanoseconds();
  base::Duration r(std::min(waitSec, maxSec) * base::Second.Nanoseconds());
  if (b < r) return MinDuration(r, kMaxRetrySleep);
  return MinDuration(b, kMaxRetrySleep);
}

bool worthToRetry(const base::Context& ctx, base::Duration waitTime) {
  if (ctx.Err()) return false;
  // A deadline exactly at the end of the sleep still counts as enough; a context without one sets
  // no limit.
  if (auto deadline = ctx.Deadline()) {
    return *deadline >= std::chrono::steady_clock::now() + waitTime.chrono();
  }
  return true;
}

base::Error retryer::Run(const base::Context& ctx, const retryWork& work,
                         const classifier& cls) const {
  auto [wait, err] = work(0);
  // i is both the number of the next attempt and one past the back-off step slept before it, so
  // three steps allow at most four attempts.
  for (size_t i = 1;; ++i) {
    if (i > backoff_.size()) break;
    if (cls.Classify(err) != Retry) break;
    base::Duration sleep = calcSleep(i - 1, wait);
    if (!worthToRetry(ctx, sleep)) break;
    if (ctx.WaitFor(sleep.chrono())) break;  // the context ended during the sleep
    std::tie(wait, err) = work(static_cast<int>(i));
  }
  return err;
}

std::shared_ptr<retryer> newRetryer(std::vector<base::Duration> backoff) {
  return std::make_shared<retryer>(std::move(backoff));
}

}  // namespace kov
