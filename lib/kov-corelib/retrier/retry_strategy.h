// The statistics-based retry strategy: all retriers that attach one name
// share it. It counts their attempts in a ring of buckets, recomputes a retry
// budget and a verdict once per cycle on its check task, and hands out retry
// tokens (per second, or in flight through a weighted semaphore). Safe for
// any number of threads; the settings record may be changed while in use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/kov-corelib/retrier/action.h"
#include "lib/kov-corelib/semaphore/weighted.h"

namespace kov_corelib::retrier {

// The settings of one strategy. Every field is atomic, so a record in use
// can be changed from any thread (ResetRetryCnf included).
struct RetryCnf {
  std::atomic<int32_t> retrySuccessRatioThreshold{25};
  std::atomic<int32_t> retryRatioThreshold{10};
  std::atomic<base::Duration> isolateTime{300 * base::Second};
  std::atomic<base::Duration> statisticCycle{10 * base::Second};
  std::atomic<int32_t> minRetrySuccessCheckNum{50};
  std::atomic<int32_t> statBucketNum{5};
  std::atomic<int32_t> bucketMatchThreshold{3};
  std::atomic<bool> isCloseRetry{false};
  std::atomic<int32_t> maxRetryTokenNum{5000};
  std::atomic<int32_t> minRetryTokenNum{10};
  std::atomic<bool> useQpsToken{true};

  RetryCnf() = default;
  RetryCnf(const RetryCnf& other) { *this = other; }
  RetryCnf& operator=(const RetryCnf& other);

  // Sets isCloseRetry; the two thresholds when above 0; the in-flight mode
  // for quotaModel "concurrent", else a minimum budget of 100; and finally
  // the minimum budget when minRetryToken is above 0.
  void ResetRetryCnf(int32_t successRatioThreshold, int32_t retryRatioThreshold,
                     int32_t minRetryToken, bool isCloseRetry, std::string_view quotaModel);
};

// The package's defaults; strategies built without settings copy them.
RetryCnf& DefaultRetryCnf();

// One statistics bucket.
struct StatItem {
  int32_t retryNum = 0;
  int32_t retrySuccess = 0;
  int32_t errNum = 0;
  int32_t totalNum = 0;
  int64_t cost = 0;  // nanoseconds
  int32_t maxConcurrentNum = 0;
};

class RetryStrategy {
 public:
  // Use NewRetryStrategy, which also starts the check task.
  RetryStrategy(std::string name, std::shared_ptr<RetryCnf> conf, const base::Clock& clock);

  const std::string& Name() const { return name_; }
  const std::shared_ptr<RetryCnf>& Conf() const { return conf_; }

  // ---- the steps Run takes ----
  // Takes a retry token; `hasToken` is the calling Run's own token flag.
  base::Error acqRetryToken(bool& hasToken);
  void releaseRetryToken(bool& hasToken);
  void addReqCurrent();
  void subReqCurrent();
  void saveRetryAction(Action action, int retryCount, base::Duration cost);
  Action getRetryStrategy(std::string_view name, Action action) const;
  // Whether a retry after `sleep` can still finish before ctx's deadline.
  bool worthToRetry(const base::Context* ctx, base::Duration sleep) const;

  // ---- the steps of the check task ----
  // Every second: refills the per-second tokens.
  void refillRetryQpsToken();
  // Every cycle: closes the open bucket and judges the closed ones.
  void checkCycle();
  void refreshRetryQpsToken(int32_t t);
  void refreshRetryToken(int32_t t);
  Action strategyMatch();
  int32_t getStatCursor() const;

  // A copy of the mutable state, for reports and tests.
  struct State {
    int32_t curBucketCursor;
    Action strategyAction;
    int64_t reqAverageCost;
    int32_t retryMaxQps;
    int32_t retryQpsToken;
    int32_t retryConcurrentToken;
    int32_t maxConcurrentNum;
    int32_t ConcurrentNum;
    std::vector<StatItem> statBucket;
    int64_t heldWeight;  // weight the strategy holds in its semaphore
  };
  State Snapshot() const;

 private:
  friend std::shared_ptr<RetryStrategy> NewRetryStrategy(std::string name,
                                                         std::shared_ptr<RetryCnf> conf,
                                                         const base::Clock& clock);
  void initToken();
  // The number of closed buckets judged (the ring's length less one).
  int32_t judgedBuckets() const { return static_cast<int32_t>(statBucket_.size()) - 1; }
  static void runCheck(std::weak_ptr<RetryStrategy> self, const base::Clock* clock,
                       base::Duration cycle);

  mutable std::shared_mutex statRw_;
  std::shared_ptr<RetryCnf> conf_;
  std::vector<StatItem> statBucket_;  // fixed length
  int32_t curBucketCursor_ = 0;
  std::chrono::steady_clock::time_point strategyMatchTime_{};
  Action strategyAction_ = Retry;
  int64_t reqAverageCost_ = 0;
  std::string name_;
  int32_t retryMaxQps_ = 0;
  int32_t retryQpsToken_ = 0;
  int32_t retryConcurrentToken_ = 0;
  int32_t maxConcurrentNum_ = 0;
  int32_t ConcurrentNum_ = 0;
  semaphore::Weighted wqos_;
  const base::Clock* clock_;
};

// Builds a strategy and starts its check task on `clock` (the task ends once
// nobody holds the strategy). Bucket and check counts below 1 count as 1.
std::shared_ptr<RetryStrategy> NewRetryStrategy(std::string name, std::shared_ptr<RetryCnf> conf,
                                                const base::Clock& clock = base::SystemClock());

// The strategy shared under `name`, made from `conf` (or a copy of the
// defaults) on first use; later settings for the same name are ignored.
std::shared_ptr<RetryStrategy> sharedRetryStrategy(const std::string& name,
                                                   std::shared_ptr<RetryCnf> conf,
                                                   const base::Clock& clock);

}  // namespace kov_corelib::retrier
