// The member lists of array and object nodes: linkedNodes and linkedPairs keep 16 entries
// inline and the rest in chunks of 16, so an entry never moves once stored; object lists may
// carry a key-hash index. A list belongs to one node and follows that node's thread rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/brisa/ast/node.h"

namespace brisa::ast {

inline constexpr int64_t _DEFAULT_NODE_CAP = 16;
inline constexpr int64_t _APPEND_GROW_SHIFT = 1;

// One object member. The zero pair (hash 0, empty key, no value) is a removed slot.
struct Pair {
  uint64_t hash = 0;
  std::string Key;
  Node Value;
};

using nodeChunk = std::array<Node, _DEFAULT_NODE_CAP>;
using pairChunk = std::array<Pair, _DEFAULT_NODE_CAP>;

// The chunk table of a list: references to chunks with the growth rule of the lists.
template <class Chunk>
class chunkTable {
 public:
  int64_t length() const { return static_cast<int64_t>(len_); }
  int64_t capacity() const { return static_cast<int64_t>(chunks_.capacity()); }
  Chunk* at(int64_t k) const { return k < length() ? chunks_[k].get() : nullptr; }
  // Chunk k, allocated when missing (the table already holds k + 1 entries).
  Chunk* ensure(int64_t k);
  // Grows the table to at least n entries: capacity c grows by c / 2 + 1 until it reaches n.
  void growTailLength(int64_t n);
  // A table of exactly n fresh chunks (FromSlice).
  void reset(int64_t n);
  std::vector<std::unique_ptr<Chunk>>& raw() { return chunks_; }

 private:
  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t len_ = 0;
};

class linkedNodes {
 public:
  linkedNodes() = default;
  linkedNodes(const linkedNodes&) = delete;
  linkedNodes& operator=(const linkedNodes&) = delete;
  ~linkedNodes();

  int64_t Len() const { return size_; }
  int64_t Cap() const { return (tail_.length() + 1) * _DEFAULT_NODE_CAP; }
  Node* At(int64_t i) const;
  void Set(int64_t i, const Node& n);
  void Push(const Node& n) { Set(size_, n); }
  void Push(Node&& n);
  void Pop();
  void MoveOne(int64_t source, int64_t target);
  void ToSlice(std::span<Node> dst) const;
  void FromSlice(std::span<const Node> src);
  // Chunks beyond the head (tests).
  int64_t tailLength() const { return tail_.length(); }
  int64_t tailCapacity() const { return tail_.capacity(); }

 private:
  Node* slot(int64_t i);
  mutable nodeChunk head_;
  chunkTable<nodeChunk> tail_;
  int64_t size_ = 0;
};

class linkedPairs {
 public:
  linkedPairs() = default;
  linkedPairs(const linkedPairs&) = delete;
  linkedPairs& operator=(const linkedPairs&) = delete;
  ~linkedPairs();

  int64_t Len() const { return size_; }
  int64_t Cap() const { return (tail_.length() + 1) * _DEFAULT_NODE_CAP; }
  Pair* At(int64_t i) const;
  void Set(int64_t i, const Pair& p);
  void Push(const Pair& p) { Set(size_, p); }
  void Push(Pair&& p);
  void Unset(int64_t i);
  void Pop();
  // The pair with that key and its position, or null and -1.
  std::pair<Pair*, int64_t> Get(std::string_view key) const;
  void BuildIndex();
  bool HasIndex() const { return index_ != nullptr; }
  void ToMap(NodeMap* m) const;
  bool Less(int64_t i, int64_t j) const;
  void Swap(int64_t i, int64_t j);
  void Sort();
  void ToSlice(std::span<Pair> dst) const;
  void FromSlice(std::span<const Pair> src);
  int64_t tailLength() const { return tail_.length(); }
  int64_t tailCapacity() const { return tail_.capacity(); }

 private:
  Pair* slot(int64_t i);
  void indexSet(uint64_t hash, int64_t i) {
    if (index_) (*index_)[hash] = i;
  }
  std::unique_ptr<std::unordered_map<uint64_t, int64_t>> index_;
  mutable pairChunk head_;
  chunkTable<pairChunk> tail_;
  int64_t size_ = 0;
};

// Byte-wise comparison of a and b from offset d, a prefix before the longer text.
bool lessFrom(std::string_view a, std::string_view b, size_t d);

// Releases the storage that the given nodes own without recursing into nested containers, so
// that destroying a deep tree takes a bounded amount of stack.
void releaseNodes(Node* nodes, int64_t n);

}  // namespace brisa::ast
