// A keyword automaton over the patterns (trie, suffix links, dictionary links).
#include "lib/sensitive_finder_engine/occurrences.h"

#include <deque>

namespace sensitive_finder_engine {
namespace {

uint64_t EdgeKey(int32_t node, uint8_t byte) { return (static_cast<uint64_t>(node) << 8) | byte; }

}  // namespace

size_t OccurrenceFinder::Add(std::string_view pattern) {
  int32_t n = 0;
  for (char ch : pattern) {
    uint8_t b = static_cast<uint8_t>(ch);
    auto [it, fresh] = edges_.try_emplace(EdgeKey(n, b), 0);
    if (fresh) {
      it->second = static_cast<int32_t>(nodes_.size());
      nodes_[static_cast<size_t>(n)].children.emplace_back(b, it->second);
      nodes_.emplace_back();
    }
    n = it->second;
  }
  nodes_[static_cast<size_t>(n)].pattern = static_cast<int32_t>(lengths_.size());
  lengths_.push_back(pattern.size());
  linked_ = false;
  return lengths_.size() - 1;
}

int32_t OccurrenceFinder::Next(int32_t node, uint8_t byte) const {
  while (true) {
    auto it = edges_.find(EdgeKey(node, byte));
    if (it != edges_.end()) return it->second;
    if (node == 0) return 0;
    node = nodes_[static_cast<size_t>(node)].fail;
  }
}

void OccurrenceFinder::Link() {
  std::deque<int32_t> queue;
  for (auto [b, child] : nodes_[0].children) {
    nodes_[static_cast<size_t>(child)].fail = 0;
    queue.push_back(child);
  }
  while (!queue.empty()) {
    int32_t u = queue.front();
    queue.pop_front();
    for (auto [b, v] : nodes_[static_cast<size_t>(u)].children) {
      int32_t f = Next(nodes_[static_cast<size_t>(u)].fail, b);
      Node& node = nodes_[static_cast<size_t>(v)];
      node.fail = f;
      const Node& suffix = nodes_[static_cast<size_t>(f)];
      node.dict = suffix.pattern >= 0 ? f : suffix.dict;
      queue.push_back(v);
    }
  }
  linked_ = true;
}

std::vector<std::vector<size_t>> OccurrenceFinder::Find(std::string_view text, size_t limit, bool* complete) {
  if (!linked_) Link();
  std::vector<std::vector<size_t>> found(lengths_.size());
  std::vector<size_t> nextFree(lengths_.size(), 0);  // where a pattern's next occurrence may start
  size_t total = 0;
  *complete = true;
  int32_t state = 0;
  for (size_t i = 0; i < text.size(); i++) {
    state = Next(state, static_cast<uint8_t>(text[i]));
    const Node& here = nodes_[static_cast<size_t>(state)];
    for (int32_t t = here.pattern >= 0 ? state : here.dict; t != 0; t = nodes_[static_cast<size_t>(t)].dict) {
      size_t p = static_cast<size_t>(nodes_[static_cast<size_t>(t)].pattern);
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
