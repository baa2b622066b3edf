// Byte-rate and request-rate limiters: a lock-free generic cell rate
// algorithm over a theoretical arrival time on the monotonic clock, with a
// burst of three seconds' worth of units. Every operation may be called from
// any number of threads; Acquire never takes a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/base/clock.h"
#include "lib/base/duration.h"

namespace common::reader {

inline constexpr int64_t minBandwidthRate = 1024;
inline constexpr int64_t minQpsRate = 1;
inline constexpr int64_t burstFactor = 3;

// The answer of Acquire: admitted now, or how long to wait before asking again.
struct AcquireResult {
  bool ok = true;
  base::Duration timeToWait;
};

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Asks to admit `want` units now.
  virtual AcquireResult Acquire(int64_t want) = 0;
};

// The capability of a limiter that can be retuned with a single rate.
class RateUpdater {
 public:
  virtual ~RateUpdater() = default;
  virtual void Update(int64_t rate) = 0;
};

// One setting; replaced whole, never changed in place.
struct limitConfig {
  int64_t rate = 0;        // units per second; 0 or less: unlimited
  int64_t burst = 0;       // units that may run ahead of the rate
  int64_t limitNano = 0;   // the burst as nanoseconds
  double costPerUnit = 0;  // nanoseconds one unit costs
};

// 0 when rate <= 0, min when rate is below min, rate otherwise.
int64_t ensureMin(int64_t rate, int64_t min);

class BaseRateLimiter : public RateLimiter {
 public:
  // The clock gives the monotonic time the arithmetic runs on (tests pass a
  // fake one); it must outlive the limiter.
  BaseRateLimiter(int64_t rate, int64_t burst, const base::Clock& clock = base::SystemClock());

  // Installs a new setting; debt already booked stays.
  void Update(int64_t rate, int64_t burst);
  AcquireResult Acquire(int64_t want) override;

 private:
  // The value of tat before the first admission.
  static constexpr int64_t kNoArrival = INT64_MIN;
  int64_t nowNano() const;
  // The current setting, read whole without a lock (a sequence lock: a read
  // that overlaps an Update is made again).
  limitConfig loadConfig() const;

  std::mutex updateMu_;              // serialises Update
  std::atomic<uint64_t> configSeq_{0};  // odd while an Update writes
  std::atomic<int64_t> rate_{0};
  std::atomic<int64_t> burst_{0};
  std::atomic<int64_t> limitNano_{0};
  std::atomic<double> costPerUnit_{0};
  // Theoretical arrival time, nanoseconds on the clock's monotonic scale.
  std::atomic<int64_t> tat_{kNoArrival};
  const base::Clock* clock_;
};

std::unique_ptr<BaseRateLimiter> NewBaseRateLimiter(int64_t rate, int64_t burst,
                                                    const base::Clock& clock = base::SystemClock());

// Bytes per second, at least minBandwidthRate when limited.
class DefaultRateLimit : public RateLimiter, public RateUpdater {
 public:
  explicit DefaultRateLimit(int64_t rate, const base::Clock& clock = base::SystemClock());
  AcquireResult Acquire(int64_t want) override { return base_.Acquire(want); }
  void Update(int64_t rate) override;

 private:
  BaseRateLimiter base_;
};

// Requests per second, at least minQpsRate when limited.
class QpsRateLimit : public RateLimiter, public RateUpdater {
 public:
  explicit QpsRateLimit(int64_t rate, const base::Clock& clock = base::SystemClock());
  AcquireResult Acquire(int64_t want) override { return base_.Acquire(want); }
  void Update(int64_t rate) override;

 private:
  BaseRateLimiter base_;
};

std::shared_ptr<DefaultRateLimit> NewDefaultRateLimit(int64_t rate,
                                                      const base::Clock& clock = base::SystemClock());
std::shared_ptr<QpsRateLimit> NewQpsRateLimit(int64_t rate,
                                              const base::Clock& clock = base::SystemClock());

}  // namespace common::reader
