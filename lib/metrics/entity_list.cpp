#include "lib/metrics/entity_list.h"

#include <mutex>

namespace metrics {

namespace {

// Enough for the batches of a burst in flight; more are freed.
constexpr size_t maxPooledLists = 256;

struct listPool {
  std::mutex mu;
  std::vector<metricEntities*> free;
};

listPool& pool() {
  static listPool* p = new listPool;  // lives as long as the process
  return *p;
}

}  // namespace

metricEntity& metricEntities::push() {
  if (n_ == items_.size()) items_.emplace_back();
  return items_[n_++];
}

metricEntities* mesPoolGet() {
  listPool& p = pool();
  {
    std::lock_guard lk(p.mu);
    if (!p.free.empty()) {
      metricEntities* l = p.free.back();
      p.free.pop_back();
      l->Reset();
      return l;
    }
  }
  return new metricEntities;
}

void mesPoolPut(metricEntities* l) {
  if (l == nullptr) return;
  l->Reset();
  listPool& p = pool();
  {
    std::lock_guard lk(p.mu);
    if (p.free.size() < maxPooledLists) {
      p.free.push_back(l);
      return;
    }
  }
  delete l;
}

}  // namespace metrics
