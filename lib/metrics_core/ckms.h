// The timer reservoir with streaming quantiles: merges append to a preallocated buffer, a full
// (or expired) buffer is inserted into the age-bucketed quantile streams by a background task,
// and a report reads the head stream's estimates. Merges from any thread; reports from the one
// packing thread. Lock order: bufMtx, then mtx.
#pragma once

#include <map>
#include <mutex>
#include <semaphore>
#include <vector>

#include "lib/base/clock.h"
#include "lib/metrics_core/reservoir.h"
#include "lib/metrics_core/summary.h"

namespace metrics_core {

// A targeted-quantile stream (biased quantiles over data streams): each requested quantile q
// is answered within a rank error of eps x n. Not thread-safe; the reservoir guards it.
class ckmsStream {
 public:
  explicit ckmsStream(const std::map<double, double>& objectives);
  void Insert(double v);
  // NaN when the stream holds no samples.
  double Query(double q);
  size_t Count() const { return static_cast<size_t>(n_) + buf_.size(); }
  size_t Samples() const { return list_.size(); }
  void Reset();

 private:
  struct sample {
    double v;
    double width;
    double delta;
  };
  double invariant(double r) const;
  void flush();
  void compress();

  std::vector<std::pair<double, double>> targets_;  // quantile, allowed error
  std::vector<sample> list_;
  std::vector<double> buf_;
  std::vector<sample> scratch_;
  double n_ = 0;
};

// A CKMS summary needs at least five objectives, one age bucket and a positive stream
// duration; anything else is refused here, so a report can always be answered.
base::Error checkCkmsOptions(const timerOption& opt);

class ckmsSummary final : public reservoir {
 public:
  // opt must pass checkCkmsOptions.
  ckmsSummary(std::string suffix, mType t, const timerOption& opt,
              const base::Clock& clock = base::SystemClock());
  // Waits for a running flush.
  ~ckmsSummary() override;
  std::string_view getSuffix() const override { return res_.suffix; }
  mType getType() const override { return TimerType; }
  bool merge(const Value& v) override;
  int64_t size() override;
  std::vector<value> values() override;

 private:
  void asyncFlush(base::Time now);
  void swapBufs(base::Time now);
  void flushColdBuf();

  res res_;
  bool compatMode_;
  const base::Clock& clock_;
  std::mutex bufMtx_;
  // Taken by a flush and released by its background task: a semaphore, not a mutex.
  std::binary_semaphore mtx_{1};
  std::vector<double> hotBuf_;
  std::vector<double> coldBuf_;
  size_t bufCap_;
  windowStats stats_;
  std::map<double, double> objectives_;
  std::vector<double> sortedObjectives_;
  std::vector<ckmsStream> streams_;
  base::Duration streamDuration_;
  size_t headStream_ = 0;  // the stream that answers queries
  size_t headStreamIdx_ = 0;
  base::Time headStreamExpTime_;
  base::Time hotBufExpTime_;
};

}  // namespace metrics_core
