// Concurrent ordered maps (lazy skip lists): Int64Map<V> keyed by signed
// 64-bit integers, StringMap<V> keyed by byte strings in hash order. Lookups
// and walks take no lock; writers lock only the nodes they change. Every
// operation may be called from any number of threads at once; removed nodes
// and replaced values are freed through epoch-based reclamation. V must be
// copyable: lookups return a copy (a miss returns V{}).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/utils/collection/skipmap/epoch.h"
#include "lib/utils/internal/wyhash/wyhash.h"
#include "lib/utils/lang/fastrand/fastrand.h"

namespace utils::collection::skipmap {

inline constexpr int maxLevel = 16;
inline constexpr int64_t defaultHighestLevel = 3;
inline constexpr uint32_t fullyLinked = 1;
inline constexpr uint32_t marked = 2;
inline constexpr int op1 = 4;
inline constexpr int op2 = 12;

// Node state bits, changed only by compare-and-swap.
class bitflag {
 public:
  void SetTrue(uint32_t flags) {
    uint32_t old = data_.load(std::memory_order_acquire);
    for (;;) {
      if ((old & flags) == flags) return;
      if (data_.compare_exchange_weak(old, old | flags, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        return;
      }
    }
  }
  bool Get(uint32_t flag) const { return (data_.load(std::memory_order_acquire) & flag) != 0; }
  bool MGet(uint32_t check, uint32_t expect) const {
    return (data_.load(std::memory_order_acquire) & check) == expect;
  }

 private:
  std::atomic<uint32_t> data_{0};
};

// Level of a new node: 1, plus one more for as long as Uint32n(4) draws 0,
// at most maxLevel.
inline int randomLevel() {
  int level = 1;
  while (lang::fastrand::Uint32n(4) == 0) level++;
  return level > maxLevel ? maxLevel : level;
}

namespace detail {

// Forward pointers: op1 inside the node, op2 more in a block that only
// nodes taller than op1 get.
template <class Node>
class optionalArray {
 public:
  explicit optionalArray(int level) {
    if (level > op1) extra_ = std::make_unique<std::atomic<Node*>[]>(op2);
  }
  Node* load(int i) const { return slot(i).load(std::memory_order_relaxed); }
  void store(int i, Node* n) { slot(i).store(n, std::memory_order_relaxed); }
  Node* atomicLoad(int i) const { return slot(i).load(std::memory_order_acquire); }
  void atomicStore(int i, Node* n) { slot(i).store(n, std::memory_order_release); }

 private:
  std::atomic<Node*>& slot(int i) const { return i < op1 ? base_[i] : extra_[i - op1]; }
  mutable std::atomic<Node*> base_[op1] = {};
  std::unique_ptr<std::atomic<Node*>[]> extra_;
};

// Key handling of Int64Map: signed order.
struct Int64Keys {
  using KeyArg = int64_t;
  struct Stored {
    int64_t key = 0;
    explicit Stored(int64_t k) : key(k) {}
  };
  using Search = int64_t;
  static Search Prepare(int64_t key) { return key; }
  // <0 when the node comes before the searched key, 0 when it holds it.
  static int Cmp(const Stored& node, const Search& key) {
    return node.key < key ? -1 : (node.key == key ? 0 : 1);
  }
  static int64_t Public(const Stored& node) { return node.key; }
};

// Key handling of StringMap: by Sum64String score, then by bytes.
struct StringKeys {
  using KeyArg = std::string_view;
  struct Stored {
    std::string key;
    uint64_t score;
    explicit Stored(std::string_view k) : key(k), score(internal::wyhash::Sum64String(k)) {}
  };
  struct Search {
    uint64_t score;
    std::string_view key;
  };
  static Search Prepare(std::string_view key) { return {internal::wyhash::Sum64String(key), key}; }
  static int Cmp(const Stored& node, const Search& s) {
    if (node.score > s.score) return 1;
    if (node.score < s.score) return -1;
    int c = std::string_view(node.key).compare(s.key);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
  }
  static const std::string& Public(const Stored& node) { return node.key; }
};

template <class Keys, class V>
class SkipList {
  struct Cell {
    V value;
  };

  struct Node {
    typename Keys::Stored key;
    std::atomic<Cell*> value;
    optionalArray<Node> next;
    std::mutex mu;
    bitflag flags;
    uint32_t level;

    Node(typename Keys::KeyArg k, Cell* cell, int lvl)
        : key(k), value(cell), next(lvl), level(static_cast<uint32_t>(lvl)) {}
    ~Node() { delete value.load(std::memory_order_relaxed); }

    Node* loadNext(int i) const { return next.load(i); }
    void storeNext(int i, Node* n) { next.store(i, n); }
    Node* atomicLoadNext(int i) const { return next.atomicLoad(i); }
    void atomicStoreNext(int i, Node* n) { next.atomicStore(i, n); }

    bool live() const { return flags.MGet(fullyLinked | marked, fullyLinked); }
    V loadVal() const { return value.load(std::memory_order_acquire)->value; }
    // Publishes a new cell; the replaced one is freed once no reader holds it.
    void storeVal(V v) {
      Cell* old = value.exchange(new Cell{std::move(v)}, std::memory_order_acq_rel);
      epoch::RetireObject(old);
    }
  };

  using Search = typename Keys::Search;
  using Preds = Node* [maxLevel];

 public:
  using KeyArg = typename Keys::KeyArg;

  SkipList() : header_(new Node(KeyArg{}, nullptr, maxLevel)) {
    header_->flags.SetTrue(fullyLinked);
  }
  ~SkipList() {
    // No operation may run concurrently with destruction; removed nodes are
    // already with the reclaimer, the linked ones are freed here.
    Node* x = header_->loadNext(0);
    while (x) {
      Node* n = x->loadNext(0);
      delete x;
      x = n;
    }
    delete header_;
  }
  SkipList(const SkipList&) = delete;
  SkipList& operator=(const SkipList&) = delete;

  // Sets the value of key, replacing it or inserting a node.
  void Store(KeyArg key, V value) {
    epoch::Guard guard;
    const Search s = Keys::Prepare(key);
    const int level = randomlevel();
    Preds preds, succs;
    for (;;) {
      Node* found = findNode(s, preds, succs);
      if (found) {
        if (found->flags.Get(marked)) continue;  // wait for the deletion to unlink it
        found->storeVal(std::move(value));
        return;
      }
      int highestLocked = -1;
      if (!lockInsert(preds, succs, level, &highestLocked)) {
        unlock(preds, highestLocked);
        continue;
      }
      link(new Node(key, new Cell{std::move(value)}, level), preds, succs, level, highestLocked);
      return;
    }
  }

  // The value of a live node for key and true; V{} and false otherwise.
  std::pair<V, bool> Load(KeyArg key) const {
    epoch::Guard guard;
    const Search s = Keys::Prepare(key);
    Node* x = header_;
    for (int i = static_cast<int>(highestLevel_.load(std::memory_order_acquire)) - 1; i >= 0; i--) {
      Node* nex = x->atomicLoadNext(i);
      while (nex) {
        int c = Keys::Cmp(nex->key, s);
        if (c > 0) break;
        if (c == 0) {
          if (nex->live()) return {nex->loadVal(), true};
          return {V{}, false};
        }
        x = nex;
        nex = x->atomicLoadNext(i);
      }
    }
    return {V{}, false};
  }

  // The present value and true, or inserts value and returns it with false.
  std::pair<V, bool> LoadOrStore(KeyArg key, V value) {
    return loadOrStore(key, [&value]() -> V { return std::move(value); });
  }

  // As LoadOrStore, but f() makes the value, once and only when this call
  // inserts. f runs under the map's locks and must not write to this map.
  template <class F>
  std::pair<V, bool> LoadOrStoreLazy(KeyArg key, F&& f) {
    return loadOrStore(key, std::forward<F>(f));
  }

  // Removes key; its value and true when this call removed it.
  std::pair<V, bool> LoadAndDelete(KeyArg key) {
    epoch::Guard guard;
    Node* n = remove(key);
    if (!n) return {V{}, false};
    V v = n->loadVal();
    epoch::RetireObject(n);
    return {std::move(v), true};
  }

  // Removes key; true when this call removed it.
  bool Delete(KeyArg key) {
    epoch::Guard guard;
    Node* n = remove(key);
    if (!n) return false;
    epoch::RetireObject(n);
    return true;
  }

  // Calls f(key, value) for each live entry in map order until f returns
  // false. Not a snapshot; f runs without locks and may use this map.
  template <class F>
  void Range(F&& f) const {
    epoch::Guard guard;
    for (Node* x = header_->atomicLoadNext(0); x; x = x->atomicLoadNext(0)) {
      if (!x->live()) continue;
      if (!f(Keys::Public(x->key), x->loadVal())) return;
    }
  }

  int Len() const { return static_cast<int>(length_.load(std::memory_order_relaxed)); }

  // The number of levels searches start from (never lowered).
  int64_t HighestLevelForTesting() const { return highestLevel_.load(std::memory_order_acquire); }

 private:
  // Draws a level and raises highestLevel to it when needed.
  int randomlevel() {
    const int level = randomLevel();
    int64_t hl = highestLevel_.load(std::memory_order_acquire);
    while (hl < level) {
      if (highestLevel_.compare_exchange_weak(hl, level, std::memory_order_acq_rel)) break;
    }
    return level;
  }

  // Fills preds/succs from the top down; returns the node holding the key
  // as soon as one level shows it (lower entries are then left unfilled).
  Node* findNode(const Search& s, Preds& preds, Preds& succs) const {
    Node* x = header_;
    for (int i = static_cast<int>(highestLevel_.load(std::memory_order_acquire)) - 1; i >= 0; i--) {
      Node* succ = x->atomicLoadNext(i);
      while (succ && Keys::Cmp(succ->key, s) < 0) {
        x = succ;
        succ = x->atomicLoadNext(i);
      }
      preds[i] = x;
      succs[i] = succ;
      if (succ && Keys::Cmp(succ->key, s) == 0) return succ;
    }
    return nullptr;
  }

  // Fills preds/succs on every level; the highest level holding the key, or -1.
  int findNodeDelete(const Search& s, Preds& preds, Preds& succs) const {
    int lFound = -1;
    Node* x = header_;
    for (int i = static_cast<int>(highestLevel_.load(std::memory_order_acquire)) - 1; i >= 0; i--) {
      Node* succ = x->atomicLoadNext(i);
      while (succ && Keys::Cmp(succ->key, s) < 0) {
        x = succ;
        succ = x->atomicLoadNext(i);
      }
      preds[i] = x;
      succs[i] = succ;
      if (lFound == -1 && succ && Keys::Cmp(succ->key, s) == 0) lFound = i;
    }
    return lFound;
  }

  // Locks the predecessors of levels 0..levels-1 (each node once) and checks
  // that they still lead to succs; stops at the first failure.
  bool lockInsert(Preds& preds, Preds& succs, int levels, int* highestLocked) const {
    Node* prevPred = nullptr;
    for (int layer = 0; layer < levels; layer++) {
      Node* pred = preds[layer];
      Node* succ = succs[layer];
      if (pred != prevPred) {
        pred->mu.lock();
        *highestLocked = layer;
        prevPred = pred;
      }
      bool valid = !pred->flags.Get(marked) && (!succ || !succ->flags.Get(marked)) &&
                   pred->loadNext(layer) == succ;
      if (!valid) return false;
    }
    return true;
  }

  bool lockDelete(Preds& preds, Preds& succs, int topLayer, int* highestLocked) const {
    Node* prevPred = nullptr;
    for (int layer = 0; layer <= topLayer; layer++) {
      Node* pred = preds[layer];
      Node* succ = succs[layer];
      if (pred != prevPred) {
        pred->mu.lock();
        *highestLocked = layer;
        prevPred = pred;
      }
      bool valid = !pred->flags.Get(marked) && pred->loadNext(layer) == succ;
      if (!valid) return false;
    }
    return true;
  }

  static void unlock(Preds& preds, int highestLocked) {
    Node* prevPred = nullptr;
    for (int i = highestLocked; i >= 0; i--) {
      if (preds[i] != prevPred) {
        preds[i]->mu.unlock();
        prevPred = preds[i];
      }
    }
  }

  // Links a new node under the held predecessor locks, then releases them.
  void link(Node* nn, Preds& preds, Preds& succs, int level, int highestLocked) {
    for (int layer = 0; layer < level; layer++) {
      nn->storeNext(layer, succs[layer]);
      preds[layer]->atomicStoreNext(layer, nn);
    }
    nn->flags.SetTrue(fullyLinked);
    unlock(preds, highestLocked);
    length_.fetch_add(1, std::memory_order_relaxed);
  }

  template <class F>
  std::pair<V, bool> loadOrStore(KeyArg key, F&& make) {
    epoch::Guard guard;
    const Search s = Keys::Prepare(key);
    const int64_t hl = highestLevel_.load(std::memory_order_acquire);
    int level = 0;
    Preds preds, succs;
    for (;;) {
      Node* found = findNode(s, preds, succs);
      if (found) {
        if (found->flags.Get(marked)) continue;
        return {found->loadVal(), true};
      }
      if (level == 0) {
        level = randomlevel();
        if (level > hl) continue;  // the search must cover the new top levels
      }
      int highestLocked = -1;
      if (!lockInsert(preds, succs, level, &highestLocked)) {
        unlock(preds, highestLocked);
        continue;
      }
      V value = make();
      Node* nn = new Node(key, new Cell{value}, level);
      link(nn, preds, succs, level, highestLocked);
      return {std::move(value), false};
    }
  }

  // Marks and unlinks the node of key; the node, still to be retired, or null.
  Node* remove(KeyArg key) {
    const Search s = Keys::Prepare(key);
    Node* nodeToDelete = nullptr;
    bool isMarked = false;
    int topLayer = -1;
    Preds preds, succs;
    for (;;) {
      const int lFound = findNodeDelete(s, preds, succs);
      if (!isMarked) {
        if (lFound == -1) return nullptr;
        Node* cand = succs[lFound];
        if (!cand->live() || lFound != static_cast<int>(cand->level) - 1) return nullptr;
        nodeToDelete = cand;
        topLayer = lFound;
        nodeToDelete->mu.lock();
        if (nodeToDelete->flags.Get(marked)) {
          nodeToDelete->mu.unlock();
          return nullptr;
        }
        nodeToDelete->flags.SetTrue(marked);
        isMarked = true;
      }
      int highestLocked = -1;
      if (!lockDelete(preds, succs, topLayer, &highestLocked)) {
        unlock(preds, highestLocked);
        continue;
      }
      for (int i = topLayer; i >= 0; i--) {
        preds[i]->atomicStoreNext(i, nodeToDelete->loadNext(i));
      }
      nodeToDelete->mu.unlock();
      unlock(preds, highestLocked);
      length_.fetch_add(-1, std::memory_order_relaxed);
      return nodeToDelete;
    }
  }

  std::atomic<int64_t> length_{0};
  std::atomic<int64_t> highestLevel_{defaultHighestLevel};
  Node* const header_;
};

}  // namespace detail

// An ordered concurrent map from int64_t to V (signed key order).
template <class V>
using Int64Map = detail::SkipList<detail::Int64Keys, V>;

// An ordered concurrent map from byte strings to V, ordered by
// Sum64String of the key and then by the key bytes.
template <class V>
using StringMap = detail::SkipList<detail::StringKeys, V>;

template <class V>
std::unique_ptr<Int64Map<V>> NewInt64() {
  return std::make_unique<Int64Map<V>>();
}

template <class V>
std::unique_ptr<StringMap<V>> NewString() {
  return std::make_unique<StringMap<V>>();
}

}  // namespace utils::collection::skipmap
