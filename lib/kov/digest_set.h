// The set of 16-byte digests a listing keeps, one for each group of keys it met: flat sorted
// runs, fewer than 64, merged in twos as they grow (16 bytes a digest, and for a moment twice
// that for the run being merged). One owner, used by one thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kov {

using Digest = std::pair<uint64_t, uint64_t>;

class DigestSet {
 public:
  // Adds d unless it is in: whether it was added.
  bool Insert(const Digest& d);
  bool Contains(const Digest& d) const;

 private:
  // Sorted runs, each at least twice as long as the next.
  std::vector<std::vector<Digest>> runs_;
};

}  // namespace kov
