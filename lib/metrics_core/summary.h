// The raw-sample timer reservoir and the histogram reservoir. Merges come from any number of
// threads; reports from the one packing thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "lib/metrics_core/reservoir.h"

namespace metrics_core {

inline constexpr double summaryMinStart = 9.223372036854776e18;

// min, max, sum and count of one window's timer values.
struct windowStats {
  double min = summaryMinStart;
  double max = -summaryMinStart;
  double sum = 0;
  int64_t count = 0;
  void add(double n) {
    if (n < min) min = n;
    if (n > max) max = n;
    sum += n;
    count += 1;
  }
  // The statistics so far; the window starts again.
  windowStats take() { return std::exchange(*this, windowStats{}); }
};

// The element at floor(n x p) of an ascending list.
double percentile(const std::vector<double>& sorted, double p);

// The ten timer statistics of one window as report values (the five percentiles given):
// one vector of ten numbers, or, in the compatible form, ten store values named after the
// suffix (filtered when a filter is set).
std::vector<value> timerReport(const res& r, bool compat, const timerFilter* filter,
                               const windowStats& w, const std::array<double, 5>& pcts);

// Timer with raw samples: exact percentiles of at most cacheCapacity + 1 samples per window.
class summaryRes final : public reservoir {
 public:
  // opt is the metric's timer options, read at every merge and report; it outlives the reservoir.
  summaryRes(std::string suffix, mType t, const timerOption* opt) : res_{std::move(suffix), t}, opt_(opt) {}
  std::string_view getSuffix() const override { return res_.suffix; }
  mType getType() const override { return TimerType; }
  bool merge(const Value& v) override;
  int64_t size() override;
  std::vector<value> values() override;

 private:
  res res_;
  std::mutex mu_;  // merges and the report's exchange; a plain mutex is the cheaper one here
  std::vector<double> hot_;
  std::vector<double> cold_;
  windowStats stats_;
  const timerOption* opt_;
};

// Histogram: counts per bucket [bound i, bound i+1), the last one open, with sum and count.
class histogram final : public reservoir {
 public:
  histogram(std::string suffix, mType t, const std::vector<double>& bounds);
  std::string_view getSuffix() const override { return res_.suffix; }
  mType getType() const override { return HistogramType; }
  bool merge(const Value& v) override;
  int64_t size() override;
  std::vector<value> values() override;

 private:
  struct bucket {
    double left = 0;
    std::atomic<int64_t> count{0};
  };
  std::shared_mutex mu_;
  res res_;
  std::unique_ptr<bucket[]> buckets_;
  size_t nBuckets_ = 0;
  std::atomic<uint64_t> sumBits_{0};
  std::atomic<int64_t> count_{0};
};

}  // namespace metrics_core
