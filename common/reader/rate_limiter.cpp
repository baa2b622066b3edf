/*
 * Limits a rate by keeping a single number, the time up to which admitted units are booked. Update
 * publishes the rate, the burst and two figures derived from them under a sequence count. Acquire
 * copies that setting, refuses while the booked time lies further ahead of now than the burst, and
 * otherwise moves it on by the cost of the request. The two one-rate limiters raise the rate to
 * their minimum and derive the burst from it.
 */
#include "common/reader/rate_limiter.h"

#include <algorithm>

namespace common::reader {
namespace {

limitConfig makeConfig(int64_t rate, int64_t burst) {
  limitConfig cfg;
  cfg.rate = rate;
  cfg.burst = burst;
  if (rate > 0) {
    // Worked in double because burst * 1e9 can overflow int64. Rate 5 and burst 15 give 3e9 ns,
    // and 2e8 ns per unit.
    cfg.limitNano = static_cast<int64_t>(static_cast<double>(burst) * 1e9 /
                                         static_cast<double>(rate));
    cfg.costPerUnit = 1e9 / static_cast<double>(rate);
  }
  return cfg;
}

}  // namespace

int64_t ensureMin(int64_t rate, int64_t min) {
  if (rate <= 0) return 0;
  return rate < min ? min : rate;
}

BaseRateLimiter::BaseRateLimiter(int64_t rate, int64_t burst, const base::Clock& clock)
    : clock_(&clock) {
  Update(rate, burst);
}

void BaseRateLimiter::Update(int64_t rate, int64_t burst) {
  const limitConfig cfg = makeConfig(rate, burst);
  std::lock_guard<std::mutex> lock(updateMu_);
  const uint64_t seq = configSeq_.load(std::memory_order_relaxed);
  // A reader that sees any of the new fields also sees the odd sequence.
  configSeq_.store(seq + 1, std::memory_order_relaxed);
  rate_.store(cfg.rate, std::memory_order_release);
  burst_.store(cfg.burst, std::memory_order_release);
  limitNano_.store(cfg.limitNano, std::memory_order_release);
  costPerUnit_.store(cfg.costPerUnit, std::memory_order_release);
  // Even again; a reader that acquires this value sees all four stores above.
  configSeq_.store(seq + 2, std::memory_order_release);
}

limitConfig BaseRateLimiter::loadConfig() const {
  for (;;) {
    const uint64_t before = configSeq_.load(std::memory_order_acquire);
    limitConfig cfg;
    cfg.rate = rate_.load(std::memory_order_acquire);
    cfg.burst = burst_.load(std::memory_order_acquire);
    cfg.limitNano = limitNano_.load(std::memory_order_acquire);
    cfg.costPerUnit = costPerUnit_.load(std::memory_order_acquire);
    // An odd or changed count means the fields may mix two settings.
    if ((before & 1) == 0 && configSeq_.load(std::memory_order_relaxed) == before) return cfg;
  }
}

int64_t BaseRateLimiter::nowNano() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             clock_->Mono().time_since_epoch())
      .count();
}

AcquireResult BaseRateLimiter::Acquire(int64_t want) {
  // Unlimited needs no consistent setting: the rate alone, old or new, decides.
  if (rate_.load(std::memory_order_acquire) <= 0) return {true, base::Duration(0)};
  const limitConfig cfg = loadConfig();
  if (cfg.rate <= 0) return {true, base::Duration(0)};
  const auto cost = static_cast<int64_t>(static_cast<double>(want) * cfg.costPerUnit);
  for (;;) {
    const int64_t now = nowNano();
    int64_t cur = tat_.load();
    // Starting from now keeps kNoArrival out of the subtraction below, which would overflow.
    const int64_t base = cur == kNoArrival ? now : cur;
    // Only earlier bookings count, not `want`: at rate 5, 15 units book 3 s, the 16th still
    // passes, and the 17th must wait 200 ms.
    if (now < base - cfg.limitNano) {
      return {false, base::Duration(base - cfg.limitNano - now)};
    }
    // Taking the later of the two drops idle time, so it earns no credit.
    const int64_t next = std::max(now, base) + cost;
    // Fails when another thread booked first, or spuriously; the loop then decides anew, so no
    // booking is lost.
    if (tat_.compare_exchange_weak(cur, next)) return {true, base::Duration(0)};
  }
}

std::unique_ptr<BaseRateLimiter> NewBaseRateLimiter(int64_t rate, int64_t burst,
                                                    const base::Clock& clock) {
  return std::make_unique<BaseRateLimiter>(rate, burst, clock);
}

DefaultRateLimit::DefaultRateLimit(int64_t rate, const base::Clock& clock)
    : base_(ensureMin(rate, minBandwidthRate), burstFactor * ensureMin(rate, minBandwidthRate),
            clock) {}

void DefaultRateLimit::Update(int64_t rate) {
  const int64_t r = ensureMin(rate, minBandwidthRate);
  base_.Update(r, burstFactor * r);
}

QpsRateLimit::QpsRateLimit(int64_t rate, const base::Clock& clock)
    : base_(ensureMin(rate, minQpsRate), burstFactor * ensureMin(rate, minQpsRate), clock) {}

void QpsRateLimit::Update(int64_t rate) {
  const int64_t r = ensureMin(rate, minQpsRate);
  base_.Update(r, burstFactor * r);
}

std::shared_ptr<DefaultRateLimit> NewDefaultRateLimit(int64_t rate, const base::Clock& clock) {
  return std::make_shared<DefaultRateLimit>(rate, clock);
}

std::shared_ptr<QpsRateLimit> NewQpsRateLimit(int64_t rate, const base::Clock& clock) {
  return std::make_shared<QpsRateLimit>(rate, clock);
}

}  // namespace common::reader
