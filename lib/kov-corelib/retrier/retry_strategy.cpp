/*
 * Turns the recorded outcomes of attempts into retry budgets and a verdict. Attempts write into
 * the open bucket of a ring; checkCycle closes that bucket, then strategyMatch reads the closed
 * ones, resizes both budgets and returns the verdict that getRetryStrategy later hands out.
 * runCheck drives this from a background thread that holds only a weak pointer while it sleeps.
 * The counters, tokens and verdict are guarded by statRw_, which is not recursive, so a method
 * must release it before calling another that locks it. Weight is acquired from wqos_ outside that
 * lock, because the call can wait.
 */
#include "lib/kov-corelib/retrier/retry_strategy.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "lib/base/thread.h"
#include "lib/kov-corelib/common/recover.h"
#include "lib/trace/log/logger.h"

namespace kov_corelib::retrier {
namespace {

namespace log = trace::log;

constexpr auto kSecond = std::chrono::seconds(1);

template <class T>
void copyAtomic(std::atomic<T>& to, const std::atomic<T>& from) {
  to.store(from.load());
}

// The cycle the check task uses: 1 s or less becomes 1.1 s.
base::Duration effectiveCycle(base::Duration cycle) {
  return cycle <= base::Second ? 1100 * base::Millisecond : cycle;
}

}  // namespace

// Fields are copied one at a time, so a copy taken while another thread changes the source can mix
// old and new values. The copy constructor relies on this operator: a field left out here would
// keep its default in copies.
RetryCnf& RetryCnf::operator=(const RetryCnf& o) {
  copyAtomic(retrySuccessRatioThreshold, o.retrySuccessRatioThreshold);
  copyAtomic(retryRatioThreshold, o.retryRatioThreshold);
  copyAtomic(isolateTime, o.isolateTime);
  copyAtomic(statisticCycle, o.statisticCycle);
  copyAtomic(minRetrySuccessCheckNum, o.minRetrySuccessCheckNum);
  copyAtomic(statBucketNum, o.statBucketNum);
  copyAtomic(bucketMatchThreshold, o.bucketMatchThreshold);
  copyAtomic(isCloseRetry, o.isCloseRetry);
  copyAtomic(maxRetryTokenNum, o.maxRetryTokenNum);
  copyAtomic(minRetryTokenNum, o.minRetryTokenNum);
  copyAtomic(useQpsToken, o.useQpsToken);
  return *this;
}

void RetryCnf::ResetRetryCnf(int32_t successRatioThreshold, int32_t ratioThreshold,
                             int32_t minRetryToken, bool closeRetry,
                             std::string_view quotaModel) {
  isCloseRetry.store(closeRetry);
  if (successRatioThreshold > 0) retrySuccessRatioThreshold.store(successRatioThreshold);
  if (ratioThreshold > 0) retryRatioThreshold.store(ratioThreshold);
  if (quotaModel == "concurrent") {
    useQpsToken.store(false);
  } else {
    minRetryTokenNum.store(100);
  }
  // Stored last so that an explicit minimum replaces the 100 set above.
  if (minRetryToken > 0) minRetryTokenNum.store(minRetryToken);
}

RetryCnf& DefaultRetryCnf() {
  static RetryCnf defaults;
  return defaults;
}

// conf must not be null, since the initializers read it; conf_ is declared ahead of statBucket_
// and wqos_ and so is ready for them. The ring gets one bucket more than is judged, for the open
// one: a statBucketNum of 5 gives 6, and 0 gives 2.
RetryStrategy::RetryStrategy(std::string name, std::shared_ptr<RetryCnf> conf,
                             const base::Clock& clock)
    : conf_(std::move(conf)),
      statBucket_(static_cast<size_t>(std::max(conf_->statBucketNum.load(), 1)) + 1),
      name_(std::move(name)),
      wqos_(conf_->maxRetryTokenNum.load()),
      clock_(&clock) {}

void RetryStrategy::initToken() {
  const int32_t max = conf_->maxRetryTokenNum.load();
  const int32_t min = conf_->minRetryTokenNum.load();
  {
    std::unique_lock lock(statRw_);
    retryConcurrentToken_ = max;
    retryMaxQps_ = min;
    retryQpsToken_ = min;
  }
  // The semaphore starts with its whole weight free. In-flight mode now takes the surplus out,
  // 5000 - 10 = 4990 with the defaults, while per-second mode leaves it untouched until the first
  // judged cycle.
  if (conf_->useQpsToken.load()) {
    refreshRetryQpsToken(min);
  } else {
    refreshRetryToken(min);
  }
  std::shared_lock lock(statRw_);
  log::Infof("wqos:%d, token:%d", wqos_.Current(), retryConcurrentToken_);
}

std::shared_ptr<RetryStrategy> NewRetryStrategy(std::string name, std::shared_ptr<RetryCnf> conf,
                                                const base::Clock& clock) {
  auto s = std::make_shared<RetryStrategy>(std::move(name), std::move(conf), clock);
  s->initToken();
  // The period is fixed here for the life of the task, so a later change of statisticCycle does
  // not move its wakeups.
  const base::Duration cycle = effectiveCycle(s->conf_->statisticCycle.load());
  std::weak_ptr<RetryStrategy> weak = s;
  base::Error err = base::Go(
      [weak, c = &clock, cycle] {
        common::RunRecovered([&] { RetryStrategy::runCheck(weak, c, cycle); }, nullptr);
      },
      base::ThreadOptions{"retry_check"});
  if (err) log::Errorf("start retry check task of %s failed, %v", s->name_, err);
  return s;
}

void RetryStrategy::runCheck(std::weak_ptr<RetryStrategy> self, const base::Clock* clock,
                             base::Duration cycle) {
  auto nextSecond = clock->Mono() + kSecond;
  auto nextCycle = clock->Mono() + cycle.chrono();
  for (;;) {
    clock->Sleep(base::Duration(std::min(nextSecond, nextCycle) - clock->Mono()));
    // The strong reference lasts for one pass only. Held across the sleep, it would keep the
    // strategy alive and the task would never end.
    std::shared_ptr<RetryStrategy> s = self.lock();
    if (!s) return;
    const auto now = clock->Mono();
    // After a late wakeup the step runs once and the missed ticks are skipped: waking 3.5 s after
    // the start refills once and aims at 4 s.
    if (now >= nextSecond) {
      s->refillRetryQpsToken();
      while (nextSecond <= now) nextSecond += kSecond;
    }
    if (now >= nextCycle) {
      s->checkCycle();
      while (nextCycle <= now) nextCycle += cycle.chrono();
    }
  }
}

void RetryStrategy::refillRetryQpsToken() {
  std::unique_lock lock(statRw_);
  // Set rather than added, so unused tokens do not pile up over idle seconds.
  retryQpsToken_ = retryMaxQps_;
}

void RetryStrategy::checkCycle() {
  if (conf_->isCloseRetry.load()) return;
  {
    std::unique_lock lock(statRw_);
    StatItem& open = statBucket_[curBucketCursor_];
    // An empty bucket keeps the previous average, which also avoids dividing by zero.
    if (open.totalNum > 0) reqAverageCost_ = open.cost / open.totalNum;
    open.maxConcurrentNum = maxConcurrentNum_;
    maxConcurrentNum_ = 0;
    curBucketCursor_ = getStatCursor();
    statBucket_[curBucketCursor_] = StatItem{};
  }
  const auto now = clock_->Mono();
  Action current;
  std::chrono::steady_clock::time_point matchTime;
  {
    std::shared_lock lock(statRw_);
    current = strategyAction_;
    matchTime = strategyMatchTime_;
  }
  // During isolation the ring has already moved on, but budgets and verdict stay frozen. With 300
  // s, a check at 299 s stops here and one at exactly 300 s judges again.
  if (current != Retry && matchTime + conf_->isolateTime.load().chrono() > now) {
    log::Infof("retry has been blocked. retry.name: %s retry.action: %s", name_,
               std::to_string(static_cast<int>(current)));
    return;
  }
  // Called without the lock, because strategyMatch and the refresh methods take it themselves.
  const Action verdict = strategyMatch();
  std::unique_lock lock(statRw_);
  strategyAction_ = verdict;
  if (verdict != Retry) strategyMatchTime_ = now;
}

int32_t RetryStrategy::getStatCursor() const {
  return (curBucketCursor_ + 1) % static_cast<int32_t>(statBucket_.size());
}

Action RetryStrategy::strategyMatch() {
  const int32_t n = judgedBuckets();
  const int32_t ringLen = n + 1;
  const auto cycleSeconds = static_cast<int32_t>(conf_->statisticCycle.load().Nanoseconds() /
                                                 base::Second.Nanoseconds());
  const int32_t minCheck = std::max(conf_->minRetrySuccessCheckNum.load(), 1);
  const int32_t successThreshold = conf_->retrySuccessRatioThreshold.load();
  int32_t trafficSum = 0, concurrentSum = 0, failing = 0;
  for (int32_t i = 1; i <= n; ++i) {
    StatItem b;
    {
      std::shared_lock lock(statRw_);
      // i = 1 is the bucket closed last, and the open one is not read. Adding ringLen keeps the
      // index from going negative: cursor 0 in a ring of 6 gives 5.
      b = statBucket_[(curBucketCursor_ - i + ringLen) % ringLen];
    }
    if (cycleSeconds > 0) trafficSum += b.totalNum / cycleSeconds;
    concurrentSum += b.maxConcurrentNum;
    // minCheck is at least 1, so the division is defined. With a threshold of 25, 10 successes in
    // 50 retries give 20 and count as failing; exactly 25 does not.
    if (b.retryNum >= minCheck && b.retrySuccess * 100 / b.retryNum < successThreshold) {
      ++failing;
    }
  }
  const int32_t ratio = conf_->retryRatioThreshold.load();
  // Both budgets are refreshed whatever the mode or verdict. Five 10 s buckets of 20000 attempts
  // average 2000 a second, and a ratio of 10 makes that 200 tokens.
  refreshRetryToken(concurrentSum / n * ratio / 100);
  refreshRetryQpsToken(trafficSum / n * ratio / 100);
  return failing >= conf_->bucketMatchThreshold.load() ? Fail : Retry;
}

void RetryStrategy::refreshRetryQpsToken(int32_t t) {
  // The minimum is applied last, so it wins if it exceeds the maximum.
  t = std::max(std::min(t, conf_->maxRetryTokenNum.load()), conf_->minRetryTokenNum.load());
  std::unique_lock lock(statRw_);
  retryMaxQps_ = t;
}

void RetryStrategy::refreshRetryToken(int32_t t) {
  t = std::max(std::min(t, conf_->maxRetryTokenNum.load()), conf_->minRetryTokenNum.load());
  int32_t cur;
  {
    std::shared_lock lock(statRw_);
    cur = retryConcurrentToken_;
  }
  if (t < cur) {
    // The strategy itself holds the weight that is not in the budget.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(3));
    base::Error err = wqos_.Acquire(ctx, cur - t);
    cancel();
    // The recorded budget stays as it was, so the next refresh works out its difference from the
    // old value again.
    if (err) return;
  } else if (t > cur) {
    wqos_.Release(t - cur);
  }
  std::unique_lock lock(statRw_);
  retryConcurrentToken_ = t;
}

base::Error RetryStrategy::acqRetryToken(bool& hasToken) {
  static const base::Error errAcqToken = base::New("acq retry token err");
  if (conf_->isCloseRetry.load()) return {};
  if (conf_->useQpsToken.load()) {
    std::unique_lock lock(statRw_);
    if (retryQpsToken_ <= 0) return errAcqToken;
    --retryQpsToken_;
    return {};
  }
  // The flag limits a caller to one unit of weight however many retries it makes, and it is set
  // only after Acquire succeeds, so releaseRetryToken gives back only what was taken.
  if (hasToken) return {};
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kSecond);
  base::Error err = wqos_.Acquire(ctx, 1);
  cancel();
  if (err) return err;
  hasToken = true;
  return {};
}

void RetryStrategy::releaseRetryToken(bool& hasToken) {
  if (conf_->isCloseRetry.load() || conf_->useQpsToken.load() || !hasToken) return;
  wqos_.Release(1);
  hasToken = false;
}

void RetryStrategy::addReqCurrent() {
  if (conf_->useQpsToken.load()) return;
  std::unique_lock lock(statRw_);
  ++ConcurrentNum_;
  maxConcurrentNum_ = std::max(maxConcurrentNum_, ConcurrentNum_);
}

void RetryStrategy::subReqCurrent() {
  if (conf_->useQpsToken.load()) return;
  std::unique_lock lock(statRw_);
  --ConcurrentNum_;
}

void RetryStrategy::saveRetryAction(Action action, int retryCount, base::Duration cost) {
  std::unique_lock lock(statRw_);
  StatItem& b = statBucket_[curBucketCursor_];
  ++b.totalNum;
  // First attempts count towards traffic and cost only. A retry that ends in neither Succeed nor
  // Fail still raises retryNum and so lowers the success ratio.
  if (retryCount > 0) {
    ++b.retryNum;
    if (action == Succeed) ++b.retrySuccess;
    if (action == Fail) ++b.errNum;
  }
  b.cost += cost.Nanoseconds();
}

Action RetryStrategy::getRetryStrategy(std::string_view name, Action action) const {
  if (action != Retry || name.empty()) return action;
  if (conf_->isCloseRetry.load()) return Fail;
  std::shared_lock lock(statRw_);
  return strategyAction_ != Retry ? strategyAction_ : Retry;
}

bool RetryStrategy::worthToRetry(const base::Context* ctx, base::Duration sleep) const {
  if (!ctx) return true;
  if (ctx->IsDone()) return false;
  const auto deadline = ctx->Deadline();
  if (!deadline) return true;
  if (conf_->isCloseRetry.load()) return false;
  std::shared_lock lock(statRw_);
  // The wait plus one average attempt must fit: a 1 s sleep and a 20 ms average need a deadline at
  // least 1.02 s away.
  return *deadline >= std::chrono::steady_clock::now() + sleep.chrono() +
                          std::chrono::nanoseconds(reqAverageCost_);
}

RetryStrategy::State RetryStrategy::Snapshot() const {
  std::shared_lock lock(statRw_);
  return State{curBucketCursor_, strategyAction_,       reqAverageCost_,
               retryMaxQps_,     retryQpsToken_,        retryConcurrentToken_,
               maxConcurrentNum_, ConcurrentNum_,       statBucket_,
               wqos_.Current()};
}

std::shared_ptr<RetryStrategy> sharedRetryStrategy(const std::string& name,
                                                   std::shared_ptr<RetryCnf> conf,
                                                   const base::Clock& clock) {
  static std::shared_mutex statMapLock;
  // Never destroyed: strategies live as long as the process, and their check
  // tasks may still run while it exits.
  static auto* retryClassifierStatMap = new std::map<std::string, std::shared_ptr<RetryStrategy>>();
  {
    std::shared_lock lock(statMapLock);
    auto it = retryClassifierStatMap->find(name);
    if (it != retryClassifierStatMap->end()) return it->second;
  }
  std::unique_lock lock(statMapLock);
  // Looked up again because another thread may have added the name between the two locks.
  auto it = retryClassifierStatMap->find(name);
  if (it != retryClassifierStatMap->end()) return it->second;
  if (!conf) conf = std::make_shared<RetryCnf>(DefaultRetryCnf());
  auto s = NewRetryStrategy(name, std::move(conf), clock);
  retryClassifierStatMap->emplace(name, s);
  log::Infof("add retry class:%s", name);
  return s;
}

}  // namespace kov_corelib::retrier
