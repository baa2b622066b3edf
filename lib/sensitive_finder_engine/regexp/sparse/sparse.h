// A sparse set of unsigned 32-bit numbers (the dense/sparse array pair): constant-time insert,
// membership and clear. Not safe for concurrent writers; one owner at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace sensitive_finder_engine::regexp::sparse {

class Set {
 public:
  // A set that can hold the numbers 0 .. max-1.
  Set() = default;
  explicit Set(uint32_t max) : sparse_(max, 0) {}

  bool Has(uint32_t x) const {
    if (x >= sparse_.size()) return false;
    uint32_t i = sparse_[x];
    return i < dense_.size() && dense_[i] == x;
  }
  // Adds x; numbers at or beyond the set's capacity widen it.
  void Add(uint32_t x) {
    if (Has(x)) return;
    if (x >= sparse_.size()) sparse_.resize(static_cast<size_t>(x) + 1, 0);
    sparse_[x] = static_cast<uint32_t>(dense_.size());
    dense_.push_back(x);
  }
  void Clear() { dense_.clear(); }
  // The members, in insertion order.
  const std::vector<uint32_t>& Dense() const { return dense_; }

 private:
  std::vector<uint32_t> dense_;
  std::vector<uint32_t> sparse_;
};

}  // namespace sensitive_finder_engine::regexp::sparse
