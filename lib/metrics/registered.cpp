/*
 * Collects counts and timer values in memory and hands them to the client's metric cache. A
 * counter sends only its growth since the last flush; a timer keeps each value in one of 16 locked
 * shards, sent when a shard fills or at a flush.
 */
#include "lib/metrics/registered.h"

#include "lib/metrics/errors.h"

namespace metrics {

namespace {

constexpr size_t shardBatch = 1000;
constexpr size_t listThreshold = 100;

entityParts partsOf(const metricEntity& e, double v) {
  return entityParts{e.mt, e.prefix, e.name, v, e.ts, e.tagsRef};
}

}  // namespace

base::Error counterImpl::Flush() {
  int64_t total = n_.load();
  // m_ takes the new total even when nothing is sent. With 5 flushed before and 12 now, 7 is sent;
  // after a drop to 9, nothing is sent and 9 is the new base.
  int64_t prev = m_.exchange(total);
  int64_t diff = total - prev;
  if (diff <= 0) return nullptr;
  return c_->Send(partsOf(e_, static_cast<double>(diff)));
}

void timerImpl::Add(double v) {
  int64_t n = n_.fetch_add(1) + 1;
  // The running count picks the shard in turn, so concurrent callers seldom share a lock: the 17th
  // value goes to shard 1.
  float64s& shard = shards_[static_cast<uint64_t>(n) % float64sShards];
  std::vector<double> out;
  {
    std::lock_guard lk(shard.mu);
    if (shard.ff.capacity() == 0) shard.ff.reserve(shardBatch);
    shard.ff.push_back(v);
    if (shard.ff.size() >= shardBatch) {
      // The full batch is swapped out under the lock and sent after it, so other callers are not
      // held up by the send.
      out.swap(shard.ff);
      shard.ff.reserve(shardBatch);
    }
  }
  if (out.empty()) return;
  if (base::Error err = sendff(out)) logfunc("[ERROR] dornel/metrics: send err: %s", err.Message());
}

base::Error timerImpl::sendff(const std::vector<double>& ff) {
  if (ff.empty()) return nullptr;
  // Short lists join the cache's shared batch one by one; from 100 values on they travel as a list
  // of their own.
  if (ff.size() < listThreshold) {
    for (double v : ff) {
      if (base::Error err = c_->Send(partsOf(e_, v))) return err;
    }
    return nullptr;
  }
  metricEntities* l = mesPoolGet();
  for (double v : ff) partsOf(e_, v).assignTo(l->push());
  return c_->send(l);
}

base::Error timerImpl::Flush() {
  int64_t n = n_.load();
  if (n == m_.load()) return nullptr;
  m_.store(n);
  std::vector<double> gathered;
  // Before each insert gathered holds at most 999 values and a shard at most 999, so this capacity
  // is never exceeded.
  gathered.reserve(2 * shardBatch);
  for (float64s& shard : shards_) {
    {
      std::lock_guard lk(shard.mu);
      gathered.insert(gathered.end(), shard.ff.begin(), shard.ff.end());
      shard.ff.clear();
    }
    if (gathered.size() >= shardBatch) {
      if (base::Error err = sendff(gathered)) return err;
      gathered.clear();
    }
  }
  return sendff(gathered);
}

}  // namespace metrics
