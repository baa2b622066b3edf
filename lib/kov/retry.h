// The kov client's own retry loop: a classifier judges each failed attempt, and the retryer
// repeats it after the steps of its back-off list while the caller's context leaves time for the
// next sleep. One retryer is shared read-only by every thread that uses its client; classifiers
// hold no state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"

namespace kov {

enum retryAction : int { NoRetry = 0, Retry = 1 };

class classifier {
 public:
  virtual ~classifier() = default;
  virtual retryAction Classify(const base::Error& err) const = 0;
};

// The default: statuses of 500 and more, 429, and 400 with EC "0005-00000044"; and transport
// failures (a client error whose cause is an HTTP-layer failure).
class StatusCodeClassifier final : public classifier {
 public:
  retryAction Classify(const base::Error& err) const override;
};

// Statuses of 500 and more, and 429, only.
class ServerErrorClassifier final : public classifier {
 public:
  retryAction Classify(const base::Error& err) const override;
};

class NoRetryClassifier final : public classifier {
 public:
  retryAction Classify(const base::Error&) const override { return NoRetry; }
};

// The process's one instance of each stateless classifier, shared without a reference count
// (requests are many and their threads would all count on one cache line).
std::shared_ptr<const classifier> SharedStatusCodeClassifier();
std::shared_ptr<const classifier> SharedNoRetryClassifier();

inline constexpr int DefaultRetryTime = 3;
inline constexpr base::Duration DefaultRetryBackoffBase = 100 * base::Millisecond;
// The longest single sleep.
inline constexpr base::Duration kMaxRetrySleep = 60 * base::Second;

// One attempt: (Retry-After seconds or -1, error or none). Attempt 0 is the first.
using retryWork = std::function<std::pair<int64_t, base::Error>(int attempt)>;

std::vector<base::Duration> exponentialBackoff(int n, base::Duration base);
base::Duration MinDuration(base::Duration t1, base::Duration t2);

class retryer {
 public:
  explicit retryer(std::vector<base::Duration> backoff) : backoff_(std::move(backoff)) {}

  void SetBackoff(std::vector<base::Duration> backoff) { backoff_ = std::move(backoff); }
  // Stored when 0 <= jit <= 1; kept for the configuration, not applied to the sleeps.
  void SetJitter(double jit);
  double jitter() const { return jitter_; }
  size_t steps() const { return backoff_.size(); }

  // Runs the attempts on the calling thread and returns the last attempt's error (none after a
  // success). A sleep between attempts ends at once when ctx ends; Run then returns the last
  // attempt's error without trying again.
  base::Error Run(const base::Context& ctx, const retryWork& work, const classifier& cls) const;

  // The longer of back-off step i and waitSec seconds, at most 60 s.
  base::Duration calcSleep(size_t i, int64_t waitSec) const;

 private:
  std::vector<base::Duration> backoff_;
  double jitter_ = 0;
};

std::shared_ptr<retryer> newRetryer(std::vector<base::Duration> backoff);

// False when ctx has ended or its deadline comes before now + waitTime.
bool worthToRetry(const base::Context& ctx, base::Duration waitTime);

}  // namespace kov
