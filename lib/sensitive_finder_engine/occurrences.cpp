// A keyword automaton over the patterns: a trie built from the sorted patterns, suffix links and
// dictionary links, its edges in one array sorted by parent and byte.
#include "lib/sensitive_finder_engine/occurrences.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace sensitive_finder_engine {

size_t AppendPositions(std::string_view text, std::string_view pattern, std::vector<size_t>& out, size_t room) {
  const size_t m = pattern.size();
  if (m == 0 || m > text.size()) return 0;
  const char* const start = text.data();
  const char* const last = start + (text.size() - m);  // the last place an occurrence may start
  const char first = pattern[0];
  size_t added = 0;
  for (const char* p = start; p <= last && added < room;) {
    p = static_cast<const char*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
    if (p == nullptr) break;
    size_t k = 1;
    while (k < m && p[k] == pattern[k]) k++;
    if (k == m) {
      out.push_back(static_cast<size_t>(p - start));
      added++;
      p += m;
    } else {
      p++;
    }
  }
  return added;
}

OccurrenceFinder::OccurrenceFinder(const std::vector<std::string_view>& patterns) {
  lengths_.reserve(patterns.size());
  for (std::string_view p : patterns) lengths_.push_back(p.size());
  std::vector<uint32_t> order(patterns.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });

  // The trie in depth-first order: sorted patterns share their common prefix with the one
  // before, whose path is the stack.
  struct Raw {
    int32_t parent;
    uint8_t byte;
    int32_t depth;
  };
  std::vector<Raw> nodes = {{-1, 0, 0}};
  pattern_.assign(1, -1);
  std::vector<int32_t> path = {0};  // path[d]: the node at depth d on the previous pattern
  std::string_view previous;
  for (uint32_t id : order) {
    std::string_view p = patterns[id];
    size_t common = 0;
    while (common < p.size() && common < previous.size() && p[common] == previous[common]) common++;
    path.resize(common + 1);
    for (size_t d = common; d < p.size(); d++) {
      nodes.push_back({path.back(), static_cast<uint8_t>(p[d]), static_cast<int32_t>(d + 1)});
      pattern_.push_back(-1);
      path.push_back(static_cast<int32_t>(nodes.size() - 1));
    }
    pattern_[static_cast<size_t>(path.back())] = static_cast<int32_t>(id);
    previous = p;
  }

  // Edges grouped by parent (nodes are numbered so that a parent's children come in byte order).
  size_t n = nodes.size();
  edgeBegin_.assign(n + 1, 0);
  for (size_t v = 1; v < n; v++) edgeBegin_[static_cast<size_t>(nodes[v].parent) + 1]++;
  for (size_t v = 0; v < n; v++) edgeBegin_[v + 1] += edgeBegin_[v];
  edges_.resize(n - 1);
  std::vector<uint32_t> fill(edgeBegin_.begin(), edgeBegin_.end() - 1);
  for (size_t v = 1; v < n; v++) {
    edges_[fill[static_cast<size_t>(nodes[v].parent)]++] = {nodes[v].byte, static_cast<int32_t>(v)};
  }

  // Suffix and dictionary links, in order of depth (a link always points to a shallower node).
  std::vector<uint32_t> byDepth(n);
  std::iota(byDepth.begin(), byDepth.end(), 0);
  std::stable_sort(byDepth.begin(), byDepth.end(), [&](uint32_t a, uint32_t b) { return nodes[a].depth < nodes[b].depth; });
  fail_.assign(n, 0);
  dict_.assign(n, 0);
  for (uint32_t v : byDepth) {
    if (v == 0 || nodes[v].parent == 0) continue;
    int32_t f = Next(fail_[static_cast<size_t>(nodes[v].parent)], nodes[v].byte);
    fail_[v] = f;
    dict_[v] = pattern_[static_cast<size_t>(f)] >= 0 ? f : dict_[static_cast<size_t>(f)];
  }
}

int32_t OccurrenceFinder::Child(int32_t node, uint8_t byte) const {
  auto first = edges_.begin() + edgeBegin_[static_cast<size_t>(node)];
  auto last = edges_.begin() + edgeBegin_[static_cast<size_t>(node) + 1];
  auto it = std::lower_bound(first, last, byte, [](const Edge& e, uint8_t b) { return e.byte < b; });
  return it != last && it->byte == byte ? it->child : -1;
}

int32_t OccurrenceFinder::Next(int32_t node, uint8_t byte) const {
  while (true) {
    int32_t c = Child(node, byte);
    if (c >= 0) return c;
    if (node == 0) return 0;
    node = fail_[static_cast<size_t>(node)];
  }
}

std::vector<std::vector<size_t>> OccurrenceFinder::Find(std::string_view text, size_t limit, bool* complete) const {
  std::vector<std::vector<size_t>> found(lengths_.size());
  std::vector<size_t> nextFree(lengths_.size(), 0);  // where a pattern's next occurrence may start
  size_t total = 0;
  *complete = true;
  int32_t state = 0;
  for (size_t i = 0; i < text.size(); i++) {
    state = Next(state, static_cast<uint8_t>(text[i]));
    int32_t t = pattern_[static_cast<size_t>(state)] >= 0 ? state : dict_[static_cast<size_t>(state)];
    for (; t != 0; t = dict_[static_cast<size_t>(t)]) {
      size_t p = static_cast<size_t>(pattern_[static_cast<size_t>(t)]);
      size_t start = i + 1 - lengths_[p];
      if (start < nextFree[p]) continue;
      if (total == limit) {
        *complete = false;
        return found;
      }
      found[p].push_back(start);
      nextFree[p] = i + 1;
      total++;
    }
  }
  return found;
}

}  // namespace sensitive_finder_engine
