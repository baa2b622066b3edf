// Counters and timers registered on a legacy client: counted in memory by the caller and
// turned into entities of the client's metric cache at each flush. Count, Incr, Add and
// AddDuration may be called from any number of threads, also while a flush runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/metrics/metric_cache.h"

namespace metrics {

class Counter {
 public:
  virtual ~Counter() = default;
  virtual int64_t Count() const = 0;
  virtual int64_t Incr(int64_t n) = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Add(double v) = 0;
  virtual void AddDuration(base::Duration d) = 0;
  virtual int64_t Count() const = 0;
};

inline constexpr int float64sShards = 16;

class counterImpl final : public Counter {
 public:
  counterImpl(metricEntity e, metricCache* c) : e_(std::move(e)), c_(c) {}
  int64_t Count() const override { return n_.load(); }
  int64_t Incr(int64_t n) override { return n_.fetch_add(n) + n; }
  // Sends the increase since the previous flush, when there is one.
  base::Error Flush();
  const metricEntity& entity() const { return e_; }

 private:
  std::atomic<int64_t> n_{0};
  std::atomic<int64_t> m_{0};
  const metricEntity e_;
  metricCache* c_;
};

class timerImpl final : public Timer {
 public:
  timerImpl(metricEntity e, metricCache* c) : e_(std::move(e)), c_(c) {}
  void Add(double v) override;
  void AddDuration(base::Duration d) override { Add(static_cast<double>(d.Nanoseconds())); }
  int64_t Count() const override { return n_.load(); }
  // Sends every value recorded since the previous flush.
  base::Error Flush();
  const metricEntity& entity() const { return e_; }

 private:
  struct float64s {
    std::mutex mu;
    std::vector<double> ff;
  };
  base::Error sendff(const std::vector<double>& ff);

  std::atomic<int64_t> n_{0};
  std::atomic<int64_t> m_{0};
  float64s shards_[float64sShards];
  const metricEntity e_;
  metricCache* c_;
};

}  // namespace metrics
