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

// The storage both lists share: 16 slots inline, the rest in chunks of 16 that never move.
template <class T>
class chunkedList {
 public:
  chunkedList() = default;
  chunkedList(const chunkedList&) = delete;
  chunkedList& operator=(const chunkedList&) = delete;

  int64_t Len() const { return size_; }
  int64_t Cap() const { return (tail_.length() + 1) * _DEFAULT_NODE_CAP; }
  // The slot at position i, or null outside 0 to Len() - 1.
  T* At(int64_t i) const {
    if (i < 0 || i >= size_) return nullptr;
    if (i < _DEFAULT_NODE_CAP) return &head_[i];
    auto* c = tail_.at(i / _DEFAULT_NODE_CAP - 1);
    return c ? &(*c)[i % _DEFAULT_NODE_CAP] : nullptr;
  }
  // Copies positions 0 to Len() - 1 into dst when it has room for all of them.
  void ToSlice(std::span<T> dst) const {
    if (static_cast<int64_t>(dst.size()) < size_) return;
    for (int64_t i = 0; i < size_; i++) dst[i] = *At(i);
  }
  // Chunks beyond the head (tests).
  int64_t tailLength() const { return tail_.length(); }
  int64_t tailCapacity() const { return tail_.capacity(); }

 protected:
  using Chunk = std::array<T, _DEFAULT_NODE_CAP>;

  // The slot at position i, its chunk allocated when missing; Len() grows to cover it.
  T* slot(int64_t i) {
    T* p = i < _DEFAULT_NODE_CAP ? &head_[i] : &(*tail_.ensure(i / _DEFAULT_NODE_CAP - 1))[i % _DEFAULT_NODE_CAP];
    if (i >= size_) size_ = i + 1;
    return p;
  }
  void shrink() { size_--; }
  // The first 16 into the head, the rest into fresh chunks.
  void fill(std::span<const T> src) {
    const int64_t n = static_cast<int64_t>(src.size());
    size_ = n;
    const int64_t k = n > 0 ? (n - 1) / _DEFAULT_NODE_CAP : 0;
    for (int64_t i = 0; i < n && i < _DEFAULT_NODE_CAP; i++) head_[i] = src[i];
    if (k == 0) return;
    tail_.reset(k);
    for (int64_t i = _DEFAULT_NODE_CAP; i < n; i++) *At(i) = src[i];
  }
  // Every chunk in use, for the destructors: head first, with the count of slots to visit.
  template <class Visit>
  void eachChunk(Visit&& visit) {
    visit(head_.data(), size_ < _DEFAULT_NODE_CAP ? size_ : _DEFAULT_NODE_CAP);
    for (int64_t k = 0; k < tail_.length(); k++) {
      if (Chunk* c = tail_.at(k)) visit(c->data(), _DEFAULT_NODE_CAP);
    }
  }

 private:
  mutable Chunk head_;
  chunkTable<Chunk> tail_;
  int64_t size_ = 0;
};

class linkedNodes : public chunkedList<Node> {
 public:
  ~linkedNodes();
  void Set(int64_t i, const Node& n);
  void Push(const Node& n) { Set(Len(), n); }
  void Push(Node&& n) { *slot(Len()) = std::move(n); }
  void Pop();
  void MoveOne(int64_t source, int64_t target);
  void FromSlice(std::span<const Node> src) { fill(src); }
};

class linkedPairs : public chunkedList<Pair> {
 public:
  ~linkedPairs();
  void Set(int64_t i, const Pair& p);
  void Push(const Pair& p) { Set(Len(), p); }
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
  // Keeps each pair's hash; builds no index.
  void FromSlice(std::span<const Pair> src) { fill(src); }

 private:
  void indexSet(uint64_t hash, int64_t i) {
    if (index_) (*index_)[hash] = i;
  }
  std::unique_ptr<std::unordered_map<uint64_t, int64_t>> index_;
};

// Byte-wise comparison of a and b from offset d, a prefix before the longer text.
bool lessFrom(std::string_view a, std::string_view b, size_t d);

// Releases the storage that the given nodes own without recursing into nested containers, so
// that destroying a deep tree takes a bounded amount of stack.
void releaseNodes(Node* nodes, int64_t n);

}  // namespace brisa::ast
