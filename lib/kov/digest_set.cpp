#include "lib/kov/digest_set.h"

#include <algorithm>
#include <iterator>

namespace kov {

bool DigestSet::Contains(const Digest& d) const {
  for (const std::vector<Digest>& run : runs_) {
    if (std::binary_search(run.begin(), run.end(), d)) return true;
  }
  return false;
}

bool DigestSet::Insert(const Digest& d) {
  if (Contains(d)) return false;
  runs_.push_back({d});
  // Merged into a run of its exact size, so that no run keeps room it does not use.
  while (runs_.size() >= 2 && runs_[runs_.size() - 2].size() < 2 * runs_.back().size()) {
    std::vector<Digest>& a = runs_[runs_.size() - 2];
    const std::vector<Digest>& b = runs_.back();
    std::vector<Digest> merged;
    merged.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged));
    a = std::move(merged);
    runs_.pop_back();
  }
  return true;
}

}  // namespace kov
