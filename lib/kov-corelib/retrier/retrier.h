// The retrier: runs a piece of work and runs it again, after the intervals of
// a fixed list, while the classifier says the last outcome may be retried.
// Run may be called by several threads at once on one retrier: each call keeps
// its own retry count, message and token; the setters are for configuration
// before the retrier is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/kov-corelib/retrier/action.h"
#include "lib/kov-corelib/retrier/retry_strategy.h"
#include "lib/metrics_core/tag.h"
#include "lib/trace/metric_api.h"

namespace kov_corelib::retrier {

inline constexpr int DefaultRetryCount = 3;
inline constexpr base::Duration DefaultRetryBackoffBase = 100 * base::Millisecond;

using Work = std::function<base::Error()>;

class Retrier {
 public:
  // Keeps the interval list (its length is the retry budget); a null
  // classifier becomes DefaultClassifier.
  Retrier(std::vector<base::Duration> backoff, std::shared_ptr<Classifier> classifier);
  Retrier(const Retrier&) = delete;
  Retrier& operator=(const Retrier&) = delete;

  // Calls work at least once on the calling thread and again while the
  // classifier answers Retry or FastRetry and intervals remain; returns the
  // last attempt's own error, or none when it succeeded. A wait between two
  // attempts ends at once when the context ends; Run then returns the last
  // attempt's error.
  base::Error Run(const Work& work);

  Retrier& WithContext(base::Context ctx);
  // Sets the message of the retry line. Run clears it before each attempt,
  // so the work sets it (on the thread that runs it) during the attempt.
  Retrier& SetMessage(std::string msg);
  // Accepted when 0 <= jit <= 1; other values are ignored.
  void SetJitter(double jit);
  void SetClientT(metrics_core::T tag) { clientT_ = std::move(tag); }
  void SetEndpointT(metrics_core::T tag) { endpointT_ = std::move(tag); }
  // Stores the metric sink; a PreRegistrableMetrics sink first gets the
  // library's metric definitions.
  Retrier& WithMetricClient(std::shared_ptr<trace::MetricAPI> client);
  // Attaches the strategy shared under name (made from conf, or from a copy
  // of DefaultRetryCnf, when the name is new; on this retrier's clock).
  Retrier& WithStatStrategy(const std::string& name, std::shared_ptr<RetryCnf> conf = nullptr);
  // The clock the intervals are slept on (tests pass a fake one); it must
  // outlive the retrier.
  Retrier& WithClock(const base::Clock& clock);

  const std::string& Name() const { return name_; }
  const std::shared_ptr<RetryStrategy>& Strategy() const { return rs_; }

 private:
  struct call;
  // The sleep before retry i, with jitter.
  base::Duration sleepFor(size_t i);
  // Sleeps d; false when the context ended the wait.
  bool sleep(base::Duration d) const;
  bool worthToRetry(base::Duration sleep) const;

  std::vector<base::Duration> backoff_;
  std::shared_ptr<Classifier> class_;
  std::mutex randMu_;
  std::mt19937_64 rand_;  // guarded by randMu_
  std::atomic<double> jitter_{0};
  std::string name_;
  std::optional<base::Context> ctx_;
  std::shared_ptr<RetryStrategy> rs_;
  metrics_core::T clientT_;
  metrics_core::T endpointT_;
  std::shared_ptr<trace::MetricAPI> metricsClient_;
  const base::Clock* clock_ = &base::SystemClock();
};

std::unique_ptr<Retrier> New(std::vector<base::Duration> backoff,
                             std::shared_ptr<Classifier> classifier = nullptr);

}  // namespace kov_corelib::retrier
