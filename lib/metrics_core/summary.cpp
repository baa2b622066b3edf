/*
 * Collects timer and histogram values between reports and turns them into report values. Timers
 * keep raw samples under a mutex, and values() swaps them out and sorts them for percentiles;
 * histograms only bump atomic counters under a shared lock, which values() takes exclusively to
 * read and reset them. Each report starts a new window, and an empty window yields no values.
 */
#include "lib/metrics_core/summary.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Ten samples at p = 0.5 give index 5, the sixth smallest; the clamp below covers a p of 1 or
  // more.
  auto i = static_cast<size_t>(static_cast<double>(sorted.size()) * p);
  if (i >= sorted.size()) i = sorted.size() - 1;
  return sorted[i];
}

std::vector<value> timerReport(const res& r, bool compat, const timerFilter* filter,
                               const windowStats& w, const std::array<double, 5>& pcts) {
  // The order must match timerSuffixes, which the compatible form indexes with the same i.
  const std::array<double, 10> stats = {w.min, w.max, w.sum / static_cast<double>(w.count), w.sum,
                                        static_cast<double>(w.count), pcts[0], pcts[1], pcts[2],
                                        pcts[3], pcts[4]};
  if (!compat) return {value{r.suffix, r.type, std::vector<double>(stats.begin(), stats.end())}};
  std::string prefix = r.suffix;
  // "lat" and "lat." both lead to names starting "lat."; an empty suffix gets no leading dot.
  if (!prefix.empty() && prefix.back() != '.') prefix.push_back('.');
  std::vector<value> out;
  out.reserve(stats.size());
  for (size_t i = 0; i < stats.size(); ++i) {
    if (filter != nullptr && *filter && !(*filter)(timerSuffixes[i])) continue;
    out.push_back(value{prefix + std::string(timerSuffixes[i]), StoreType, {stats[i]}});
  }
  return out;
}

bool summaryRes::merge(const Value& v) {
  if (!res_.accepts(v)) return false;
  const double n = v.number();
  std::lock_guard<std::mutex> lk(mu_);
  // Statistics take in every accepted value, even one the capacity check then drops, so count and
  // sum stay complete while percentiles rest on the window's earliest samples.
  stats_.add(n);
  const int64_t cap = opt_->cacheCapacity;
  // The size is tested before the push, so a capacity of 2 keeps three samples; zero or less means
  // no limit.
  if (cap <= 0 || static_cast<int64_t>(hot_.size()) <= cap) hot_.push_back(n);
  return true;
}

int64_t summaryRes::size() {
  std::lock_guard<std::mutex> lk(mu_);
  return static_cast<int64_t>(res_.suffix.size() + 8 * (hot_.size() + cold_.size()) + 136);
}

std::vector<value> summaryRes::values() {
  windowStats w;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // cold_ was cleared by the previous report, so merges continue into an empty vector that keeps
    // its storage, and the sort runs without holding them up.
    std::swap(hot_, cold_);
    w = stats_.take();
  }
  std::sort(cold_.begin(), cold_.end());
  // The first accepted value of a window is always stored, so no samples means a count of 0;
  // returning here avoids dividing by it in timerReport.
  if (cold_.empty()) return {};
  const std::array<double, 5> pcts = {percentile(cold_, 0.5), percentile(cold_, 0.9),
                                      percentile(cold_, 0.95), percentile(cold_, 0.99),
                                      percentile(cold_, 0.999)};
  auto out = timerReport(res_, opt_->compatTimer, &opt_->timerFieldFilter, w, pcts);
  cold_.clear();
  return out;
}

histogram::histogram(std::string suffix, mType t, const std::vector<double>& bounds)
    : res_{std::move(suffix), t}, buckets_(std::make_unique<bucket[]>(bounds.size())),
      nBuckets_(bounds.size()) {
  for (size_t i = 0; i < bounds.size(); ++i) buckets_[i].left = bounds[i];
}

bool histogram::merge(const Value& v) {
  if (!res_.accepts(v)) return false;
  const double n = v.number();
  // The bucket whose bound is the last one <= n (the bounds increase strictly); a value below
  // the first bound, or NaN, is not counted.
  if (std::isnan(n) || nBuckets_ == 0 || n < buckets_[0].left) return true;
  size_t lo = 0, hi = nBuckets_;
  // Bound lo stays <= n, and hi is the end or a bound above n. With bounds 0, 10, 20 and n = 15,
  // lo moves to 1, then hi to 2, and bucket 1 is counted.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (buckets_[mid].left <= n) lo = mid; else hi = mid;
  }
  std::shared_lock lk(mu_);
  buckets_[lo].count.fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  utils::AtomicAddFloat64(sumBits_, n);
  return true;
}

int64_t histogram::size() {
  std::shared_lock lk(mu_);
  return static_cast<int64_t>(res_.suffix.size() + 24 * nBuckets_ + 88);
}

std::vector<value> histogram::values() {
  if (count_.load(std::memory_order_relaxed) == 0) return {};
  std::vector<double> out;
  out.reserve(nBuckets_ + 2);
  {
    // The exclusive lock waits for running merges, so buckets, sum and count describe the same set
    // of values.
    std::unique_lock lk(mu_);
    for (size_t i = 0; i < nBuckets_; ++i) {
      out.push_back(static_cast<double>(buckets_[i].count.exchange(0, std::memory_order_relaxed)));
    }
    out.push_back(std::bit_cast<double>(sumBits_.exchange(0, std::memory_order_relaxed)));
    out.push_back(static_cast<double>(count_.exchange(0, std::memory_order_relaxed)));
  }
  return {value{res_.suffix, res_.type, std::move(out)}};
}

}  // namespace metrics_core
