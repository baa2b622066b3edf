// A reusable list of metric entities (one batch) and the process-wide pool of such lists.
// A list is used by one thread at a time; the pool is safe from any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/metrics/entity.h"

namespace metrics {

inline constexpr size_t maxPendingSize = 1000;

// Emptying keeps the entities' storage, so a reused list fills again without allocating.
class metricEntities {
 public:
  metricEntities() { items_.reserve(maxPendingSize); }
  void Reset() { n_ = 0; }
  size_t Len() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool IsCounter() const { return n_ > 0 && items_[0].IsCounter(); }
  metricEntity& operator[](size_t i) { return items_[i]; }
  const metricEntity& operator[](size_t i) const { return items_[i]; }
  const metricEntity* data() const { return items_.data(); }
  // A slot at the end, holding whatever an earlier use left in it: assign every field.
  metricEntity& push();
  void append(const metricEntity& e) { push() = e; }
  // Keeps the first n entities.
  void truncate(size_t n) {
    if (n < n_) n_ = n;
  }

 private:
  std::vector<metricEntity> items_;
  size_t n_ = 0;
};

// An empty list from the pool, and its return (the pool keeps a bounded number).
metricEntities* mesPoolGet();
void mesPoolPut(metricEntities* l);

}  // namespace metrics
