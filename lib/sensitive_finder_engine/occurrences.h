// Finds, in one pass over a text, the non-overlapping occurrences of each of several texts
// (each searched from the left, the search going on after the end of each occurrence), in time
// linear in the text and the patterns plus the occurrences reported. One finder per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sensitive_finder_engine {

class OccurrenceFinder {
 public:
  // Adds a pattern (not empty, distinct from the ones before) and returns its number.
  size_t Add(std::string_view pattern);
  // For every pattern, the byte offsets of its occurrences in text, ascending. Stops adding
  // offsets once `limit` offsets were found in all; *complete tells whether it stopped early.
  std::vector<std::vector<size_t>> Find(std::string_view text, size_t limit, bool* complete);

 private:
  struct Node {
    int32_t fail = 0;     // the longest proper suffix that is a trie node
    int32_t pattern = -1; // the pattern ending here, or -1
    int32_t dict = 0;     // the nearest suffix node where a pattern ends (0: none)
    std::vector<std::pair<uint8_t, int32_t>> children;
  };
  int32_t Next(int32_t node, uint8_t byte) const;
  void Link();

  std::vector<Node> nodes_{Node{}};
  std::unordered_map<uint64_t, int32_t> edges_;  // (node << 8 | byte) -> child
  std::vector<size_t> lengths_;
  bool linked_ = false;
};

}  // namespace sensitive_finder_engine
