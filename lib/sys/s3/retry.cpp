/*
 * Decides whether a failed call is tried again, how long to wait first and whether the shared
 * quota still allows it. TakeRetryToken adds what it took to the caller's cost, and the caller
 * hands that sum to OnSuccess to have it put back. The mutex guards the quota alone; a Random
 * given in the options runs without it.
 */
#include "lib/sys/s3/retry.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "lib/sys/http/transport_error.h"
#include "lib/sys/s3/errors.h"

namespace sys::s3 {
namespace {

// quota_ starts at the same number in the header, so change both together: OnSuccess cuts anything
// above this limit.
constexpr int kQuotaMax = 500;
constexpr int kRetryCost = 5;
constexpr int kTimeoutRetryCost = 10;
constexpr int kNoRetryIncrement = 1;

bool ThrottleCode(const std::string& code) {
  static const char* const kCodes[] = {
      "Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
      "TooManyRequestsException", "ProvisionedThroughputExceededException",
      "TransactionInProgressException", "RequestLimitExceeded", "BandwidthLimitExceeded",
      "LimitExceededException", "RequestThrottled", "SlowDown", "PriorRequestNotComplete",
      "EC2ThrottledException"};
  for (const char* c : kCodes) {
    if (code == c) return true;
  }
  return false;
}

bool IsTimeout(const base::Error& err) {
  const auto* t = base::As<sys::http::TransportError>(err);
  return t != nullptr && t->Timeout();
}

double DefaultRandom() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

Retryer::Retryer(RetryOptions opts) : opts_(std::move(opts)) {}

bool Retryer::IsThrottle(const base::Error& err) {
  return ThrottleCode(ErrorCode(err)) || HTTPStatusCode(err) == 429;
}

bool Retryer::IsRetryable(const base::Error& err) {
  if (!err) return false;
  // A transport error is settled here by its kind; status and store code are looked at only when
  // there is none.
  if (const auto* t = base::As<sys::http::TransportError>(err)) {
    switch (t->kind()) {
      case sys::http::FailureKind::kConnect:
      case sys::http::FailureKind::kSend:
      case sys::http::FailureKind::kReceive:
      case sys::http::FailureKind::kHeaderTimeout:
        return true;
      case sys::http::FailureKind::kTls:
        return t->Timeout();
      default:
        return false;
    }
  }
  int status = HTTPStatusCode(err);
  if (status == 500 || status == 502 || status == 503 || status == 504) return true;
  std::string code = ErrorCode(err);
  if (code == "RequestTimeout" || code == "RequestTimeoutException") return true;
  return IsThrottle(err);
}

base::Duration Retryer::Backoff(int attempt) const {
  double r = opts_.Random ? opts_.Random() : DefaultRandom();
  // Attempt 3 gives exponent 2 and a span of 4 s, so r = 0.5 waits 2 s; attempt 6 would span 32 s
  // and is cut to a 20 s cap.
  int exp = std::clamp(attempt - 1, 0, 30);
  double cap_s = opts_.MaxBackoff.Seconds();
  double span = std::min(std::ldexp(1.0, exp), cap_s);
  return base::Duration(static_cast<int64_t>(r * span * 1e9));
}

bool Retryer::TakeRetryToken(const base::Error& err, int* cost) {
  int c = IsTimeout(err) ? kTimeoutRetryCost : kRetryCost;
  std::lock_guard<std::mutex> g(mu_);
  // Check and deduction share one lock, so two threads cannot both spend the last units. A refusal
  // leaves quota and *cost unchanged.
  if (quota_ < c) return false;
  quota_ -= c;
  *cost += c;
  return true;
}

void Retryer::OnSuccess(int retryCost) {
  std::lock_guard<std::mutex> g(mu_);
  quota_ = std::min(kQuotaMax, quota_ + (retryCost > 0 ? retryCost : kNoRetryIncrement));
}

int Retryer::Quota() const {
  std::lock_guard<std::mutex> g(mu_);
  return quota_;
}

}  // namespace sys::s3
