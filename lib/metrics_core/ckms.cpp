/*
 * Keeps timer samples in compressed sorted lists and estimates quantiles from them. Merged values
 * gather in hotBuf_; once it is full or past its expiry it is swapped with coldBuf_, and a
 * background task feeds the cold values to each stream and then resets expired heads. values()
 * does the same work in the caller's thread, queries the head stream and clears all streams, so no
 * sample counts in two reports. The swap needs both bufMtx_ and mtx_, taken in that order, while
 * the flush task runs under mtx_ alone.
 */
#include "lib/metrics_core/ckms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/metrics_core/logs/logs.h"

namespace metrics_core {

namespace {
// Up to this many values wait unsorted, so most inserts are a plain append and the sort and merge
// are paid once per batch.
constexpr size_t streamBufferSize = 500;
}  // namespace

ckmsStream::ckmsStream(const std::map<double, double>& objectives)
    : targets_(objectives.begin(), objectives.end()) {
  buf_.reserve(streamBufferSize);
}

// The largest allowed width of a sample at rank r: the tightest bound of all targets.
double ckmsStream::invariant(double r) const {
  double m = std::numeric_limits<double>::max();
  for (const auto& [q, eps] : targets_) {
    // The bound grows with distance from the target's rank. With q 0.5, eps 0.05 and n 100, rank
    // 50 allows about 10 while ranks 20 and 80 allow about 16, so samples stay finest near the
    // target.
    const double f = (q * n_ <= r) ? (2 * eps * r) / q : (2 * eps * (n_ - r)) / (1 - q);
    m = std::min(m, f);
  }
  return m;
}

void ckmsStream::Insert(double v) {
  buf_.push_back(v);
  if (buf_.size() >= streamBufferSize) flush();
}

// Merges the sorted buffer into the sample list in one pass, then compresses.
void ckmsStream::flush() {
  if (buf_.empty()) return;
  std::sort(buf_.begin(), buf_.end());
  scratch_.clear();
  scratch_.reserve(list_.size() + buf_.size());
  double r = 0;
  size_t i = 0;
  for (double v : buf_) {
    // Old samples equal to v go first, and r is the summed width of everything placed so far.
    while (i < list_.size() && list_[i].v <= v) {
      r += list_[i].width;
      scratch_.push_back(list_[i++]);
    }
    // A value landing between old samples has an uncertain rank: a bound of 10 gives delta 9. A
    // new smallest or largest value has a known rank and gets 0.
    const double delta = (i < list_.size()) ? std::max(0.0, std::floor(invariant(r)) - 1) : 0;
    scratch_.push_back({v, 1, (i == 0) ? 0 : delta});
    n_ += 1;
    r += 1;
  }
  while (i < list_.size()) scratch_.push_back(list_[i++]);
  list_.swap(scratch_);
  buf_.clear();
  compress();
}

// Folds each sample into its right neighbour while the pair stays within the invariant.
void ckmsStream::compress() {
  if (list_.size() < 2) return;
  scratch_.clear();
  // Starting from the last sample, which is only ever merged into, keeps the largest value in the
  // list.
  sample x = list_.back();
  double r = n_ - 1 - x.width;
  for (size_t k = list_.size() - 1; k-- > 0;) {
    const sample& c = list_[k];
    // The survivor keeps the right-hand value and takes both widths, so all widths still add up to
    // n_. Widths 2 and 3 with delta 1 fit a bound of 6 and become one sample of width 5.
    if (c.width + x.width + x.delta <= invariant(r)) {
      x.width += c.width;
    } else {
      scratch_.push_back(x);
      x = c;
    }
    r -= c.width;
  }
  scratch_.push_back(x);
  std::reverse(scratch_.begin(), scratch_.end());
  list_.swap(scratch_);
}

double ckmsStream::Query(double q) {
  flush();
  if (list_.empty()) return std::numeric_limits<double>::quiet_NaN();
  double t = std::ceil(q * n_);
  // Half the allowed width is added to the wanted rank: q 0.5, eps 0.05 and n 100 give 50 + 5 =
  // 55. The walk returns the last sample before the one whose highest possible rank passes that.
  t += std::ceil(invariant(t) / 2);
  const sample* p = &list_[0];
  double r = 0;
  for (size_t k = 1; k < list_.size(); ++k) {
    const sample& c = list_[k];
    r += p->width;
    if (r + c.width + c.delta > t) return p->v;
    p = &c;
  }
  return p->v;
}

void ckmsStream::Reset() {
  list_.clear();
  buf_.clear();
  n_ = 0;
}

base::Error checkCkmsOptions(const timerOption& opt) {
  // values() fills exactly five percentiles from the lowest sorted objectives, so fewer would read
  // past the end.
  if (opt.objectives.size() < 5) {
    return base::Errorf("ckms summary needs at least 5 objectives, got %d", opt.objectives.size());
  }
  if (opt.ageBuckets == 0) return base::Errorf("ckms summary needs at least one age bucket");
  // Integer division can round down to 0, as 3 ns over 5 buckets does, and with a zero step the
  // expiry loop in swapBufs would never end.
  if (opt.maxAge.Nanoseconds() / opt.ageBuckets <= 0) {
    return base::Errorf("ckms summary needs a positive stream duration");
  }
  return nullptr;
}

ckmsSummary::ckmsSummary(std::string suffix, mType t, const timerOption& opt, const base::Clock& clock)
    : res_{std::move(suffix), t}, compatMode_(opt.compatTimer), clock_(clock),
      bufCap_(opt.bufCap > 0 ? opt.bufCap : DefBufCap), objectives_(opt.objectives),
      streamDuration_(opt.maxAge.Nanoseconds() / opt.ageBuckets) {
  hotBuf_.reserve(bufCap_);
  coldBuf_.reserve(bufCap_);
  headStreamExpTime_ = clock_.Now().Add(streamDuration_);
  hotBufExpTime_ = headStreamExpTime_;
  streams_.reserve(opt.ageBuckets);
  for (uint32_t i = 0; i < opt.ageBuckets; ++i) streams_.emplace_back(objectives_);
  sortedObjectives_.reserve(objectives_.size());
  for (const auto& [q, e] : objectives_) sortedObjectives_.push_back(q);
  std::sort(sortedObjectives_.begin(), sortedObjectives_.end());
}

ckmsSummary::~ckmsSummary() {
  mtx_.acquire();  // a running flush ends first
  mtx_.release();
}

bool ckmsSummary::merge(const Value& v) {
  if (!res_.accepts(v)) return false;
  const double n = v.number();
  std::lock_guard<std::mutex> g(bufMtx_);
  stats_.add(n);
  const base::Time now = clock_.Now();
  // An expired buffer goes out before n is appended, so n belongs to the next period.
  if (now.After(hotBufExpTime_)) asyncFlush(now);
  hotBuf_.push_back(n);
  if (hotBuf_.size() >= bufCap_) asyncFlush(now);
  return true;
}

void ckmsSummary::asyncFlush(base::Time now) {
  // Taken while merge still holds bufMtx_, so merges wait here if the previous flush is still
  // running.
  mtx_.acquire();
  swapBufs(now);
  base::Error err = base::Go(
      [this] {
        try {
          flushColdBuf();
        } catch (const std::exception& e) {
          const std::string trace = base::Sprintf("ckms flush failed: %s", e.what());
          std::fwrite(trace.data(), 1, std::min<size_t>(trace.size(), 256), stderr);
          std::fputc('\n', stderr);
          coldBuf_.clear();
        }
        mtx_.release();
      },
      {.name = "ckms_flush"});
  if (err) {  // no thread to spare: flush here instead
    flushColdBuf();
    mtx_.release();
  }
}

// The caller holds bufMtx_ and mtx_. The expiry moves in whole durations until it is no longer
// before now: expiry 10, duration 2 and now 15 give 16.
void ckmsSummary::swapBufs(base::Time now) {
  if (!coldBuf_.empty()) {  // cannot happen under the locking above; never lose the order of the streams
    logs::Error("coldBuf is not empty");
    coldBuf_.clear();
  }
  std::swap(hotBuf_, coldBuf_);
  while (now.After(hotBufExpTime_)) hotBufExpTime_ = hotBufExpTime_.Add(streamDuration_);
}

void ckmsSummary::flushColdBuf() {
  for (double v : coldBuf_) {
    for (auto& s : streams_) s.Insert(v);
  }
  coldBuf_.clear();
  // Resets one head for each duration by which swapBufs moved the buffer's expiry. Both times
  // start equal and move by the same step, so they meet exactly.
  while (!(hotBufExpTime_ == headStreamExpTime_)) {
    streams_[headStream_].Reset();
    headStreamIdx_ = (headStreamIdx_ + 1) % streams_.size();
    headStream_ = headStreamIdx_;
    headStreamExpTime_ = headStreamExpTime_.Add(streamDuration_);
  }
}

int64_t ckmsSummary::size() {
  std::lock_guard<std::mutex> g(bufMtx_);
  return static_cast<int64_t>(res_.suffix.size() + 8 * hotBuf_.size() + 8 * coldBuf_.size() +
                              16 * objectives_.size() + 8 * sortedObjectives_.size() +
                              1113 * streams_.size() + 226);
}

std::vector<value> ckmsSummary::values() {
  std::lock_guard<std::mutex> g(bufMtx_);
  mtx_.acquire();
  const base::Time now = clock_.Now();
  swapBufs(now);
  const windowStats w = stats_.take();
  if (w.count == 0) {
    mtx_.release();
    return {};
  }
  flushColdBuf();
  std::array<double, 5> pcts{};
  for (size_t i = 0; i < 5; ++i) pcts[i] = streams_[headStream_].Query(sortedObjectives_[i]);
  for (size_t i = 5; i < sortedObjectives_.size(); ++i) (void)streams_[headStream_].Query(sortedObjectives_[i]);
  for (auto& s : streams_) s.Reset();
  hotBuf_.clear();
  coldBuf_.clear();
  headStreamIdx_ = 0;
  headStreamExpTime_ = now.Add(streamDuration_);
  hotBufExpTime_ = headStreamExpTime_;
  mtx_.release();
  return timerReport(res_, compatMode_, nullptr, w, pcts);
}

}  // namespace metrics_core
