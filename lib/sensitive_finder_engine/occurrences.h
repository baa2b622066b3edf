// Finds the non-overlapping occurrences of a text in another (searched from the left, the
// search going on after the end of each occurrence): of one short pattern directly, and of each
// of several in one pass over the text, in time linear in the text and the patterns plus the
// occurrences reported, with about 30 bytes of memory per pattern byte. Build the finder once
// with all patterns, then Find; one finder per thread. AppendPositions is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sensitive_finder_engine {

// Appends to out the byte offsets of the non-overlapping occurrences of pattern (not empty) in
// text, ascending, at most room of them; returns how many. For short patterns: the time per
// text position is bounded by the pattern's length.
size_t AppendPositions(std::string_view text, std::string_view pattern, std::vector<size_t>& out, size_t room);

class OccurrenceFinder {
 public:
  // patterns: distinct, none empty; they must outlive the finder.
  explicit OccurrenceFinder(const std::vector<std::string_view>& patterns);
  // For every pattern, the byte offsets of its occurrences in text, ascending. Stops adding
  // offsets once `limit` offsets were found in all; *complete tells whether it stopped early.
  std::vector<std::vector<size_t>> Find(std::string_view text, size_t limit, bool* complete) const;

 private:
  // The child of node under byte, or -1.
  int32_t Child(int32_t node, uint8_t byte) const;
  int32_t Next(int32_t node, uint8_t byte) const;

  std::vector<size_t> lengths_;
  // Per trie node (0 is the root): the longest proper suffix that is a node, the pattern ending
  // here (-1 for none), the nearest suffix node where a pattern ends (0 for none), and the range
  // of its edges in edges_.
  std::vector<int32_t> fail_, pattern_, dict_;
  std::vector<uint32_t> edgeBegin_;
  struct Edge {
    uint8_t byte;
    int32_t child;
  };
  std::vector<Edge> edges_;  // grouped by parent, ascending bytes within a parent
};

}  // namespace sensitive_finder_engine
