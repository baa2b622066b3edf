// The standard retry policy of the S3 client: which failures are retried, the exponential
// back-off with full jitter (capped at 20 s) and the client-wide retry quota (500 units, 5 per
// retry, 10 per retry after a time-out, 1 back per first-try success). One Retryer is shared by
// every call of a client; its methods are safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "lib/base/duration.h"
#include "lib/base/error.h"

namespace sys::s3 {

enum class RetryMode { kStandard, kAdaptive };

struct RetryOptions {
  int MaxAttempts = 3;  // attempts per operation, the first included; less than 1 counts as 1
  RetryMode Mode = RetryMode::kStandard;
  base::Duration MaxBackoff = 20 * base::Second;
  // A number in [0, 1) for the jitter; null: a thread-local generator.
  std::function<double()> Random;
};

class Retryer {
 public:
  explicit Retryer(RetryOptions opts);

  int MaxAttempts() const { return opts_.MaxAttempts < 1 ? 1 : opts_.MaxAttempts; }
  RetryMode Mode() const { return opts_.Mode; }

  // True for connection failures, stalls and header time-outs, status 500, 502, 503 and 504,
  // and the throttling and request-time-out error codes; never for a cancelled call.
  static bool IsRetryable(const base::Error& err);
  static bool IsThrottle(const base::Error& err);

  // The wait after failed attempt `attempt` (counted from 1): a random fraction of
  // min(2^(attempt-1) s, MaxBackoff).
  base::Duration Backoff(int attempt) const;

  // Takes the quota for one retry of err; false when the quota is spent (no retry then).
  bool TakeRetryToken(const base::Error& err, int* cost);
  // After a success: returns the cost of the retries that led to it, or the first-try refund.
  void OnSuccess(int retryCost);
  int Quota() const;

 private:
  RetryOptions opts_;
  mutable std::mutex mu_;
  int quota_ = 500;
};

}  // namespace sys::s3
