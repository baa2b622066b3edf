/*
 * Walks a map for the encoder one entry at a time, with the current entry in K and V and a null K
 * at the end. A start takes an iterator from a shared pool, loads the first entry and has the
 * caller's stack track it; a stop returns it to the pool. Sorted mode first turns all the keys
 * into text and sorts the pairs, so a key without text fails the start, not a later step.
 */
#include "lib/brisa/internal/encoder/map_iter.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::encoder {

namespace {

std::atomic<int64_t> inUse{0};

std::mutex poolMu;
// Kept for the life of the process (its iterators stay reachable).
std::vector<MapIterator*>& pool() {
  static auto* p = new std::vector<MapIterator*>();
  return *p;
}

void release(IterHook* h) { IteratorStop(static_cast<MapIterator*>(h)); }

MapIterator* newIterator() {
  MapIterator* it = nullptr;
  {
    std::lock_guard<std::mutex> g(poolMu);
    if (!pool().empty()) {
      it = pool().back();
      pool().pop_back();
    }
  }
  if (it == nullptr) it = new MapIterator();
  it->K = nullptr;
  it->V = nullptr;
  it->T = nullptr;
  it->ki = 0;
  it->kv.clear();
  it->release = &release;
  inUse.fetch_add(1, std::memory_order_relaxed);
  return it;
}

// ---- key texts ----

base::Error appendGeneric(MapPair* p, const rtype::Type* t, const void* k) {
  using K = rtype::Kind;
  int64_t sv = 0;
  uint64_t uv = 0;
  bool isSigned = true;
  switch (t->kind) {
    case K::Bool:
      if (*static_cast<const bool*>(k)) {
        p->kd = "true", p->kn = 4;
      } else {
        p->kd = "false", p->kn = 5;
      }
      return nullptr;
    case K::Int:
    case K::Int64: sv = *static_cast<const int64_t*>(k); break;
    case K::Int8: sv = *static_cast<const int8_t*>(k); break;
    case K::Int16: sv = *static_cast<const int16_t*>(k); break;
    case K::Int32: sv = *static_cast<const int32_t*>(k); break;
    case K::Uint:
    case K::Uint64:
    case K::Uintptr: uv = *static_cast<const uint64_t*>(k), isSigned = false; break;
    case K::Uint8: uv = *static_cast<const uint8_t*>(k), isSigned = false; break;
    case K::Uint16: uv = *static_cast<const uint16_t*>(k), isSigned = false; break;
    case K::Uint32: uv = *static_cast<const uint32_t*>(k), isSigned = false; break;
    default:
      return Error_type(t);
  }
  const auto& tab = native::Table();
  p->kn = static_cast<size_t>(isSigned ? tab.i64toa(p->m, sv) : tab.u64toa(p->m, uv));
  p->kd = p->m;
  return nullptr;
}

base::Error appendText(MapPair* p, const rtype::Type* t, const void* k) {
  const void* recv = k;
  const rtype::Type* rt = t;
  if (t->kind == rtype::Kind::Pointer) {
    recv = t->ptr->get(k);
    rt = t->elem;
    if (recv == nullptr) {
      p->kd = "", p->kn = 0;
      return nullptr;
    }
  }
  if (rt->hooks == nullptr || rt->hooks->marshal_text == nullptr) return Error_type(t);
  base::Error err;
  p->owned.clear();
  if (!rt->hooks->marshal_text(recv, &p->owned, &err)) return err;
  p->kd = p->owned.data();
  p->kn = p->owned.size();
  return nullptr;
}

bool hasText(const rtype::Type* t) {
  if (t->kind == rtype::Kind::Pointer) t = t->elem;
  return t->hooks != nullptr && t->hooks->marshal_text != nullptr;
}

base::Error append(MapIterator* it, const rtype::Type* kt, const void* k, void* v) {
  it->kv.emplace_back();
  MapPair* p = &it->kv.back();
  p->v = v;
  // This test comes first, so a string type keeps its own bytes even if it has a text marshaler.
  // The view borrows the map's string, which must outlive the walk.
  if (kt->kind == rtype::Kind::String) {
    const auto* s = static_cast<const std::string*>(k);
    p->kd = s->data();
    p->kn = s->size();
    return nullptr;
  }
  // An interface key has no text: an unsupported type, never an abort.
  if (kt->kind == rtype::Kind::Interface) return Error_type(kt);
  if (hasText(kt)) return appendText(p, kt, k);
  return appendGeneric(p, kt, k);
}

// ---- the sort ----

inline int byteAt(const MapPair& p, size_t d) {
  // The end of a key counts as -1, below every byte, so "ab" sorts before "abc"; the unsigned cast
  // puts bytes from 0x80 up after ASCII.
  return d < p.kn ? static_cast<uint8_t>(p.kd[d]) : -1;
}

// Swaps only the view and the value. Views may point into m or owned, so those stay in place, and
// after a swap kv[0].kd can rightly point at kv[1].m.
inline void swapPairs(MapPair* kv, size_t a, size_t b) {
  std::swap(kv[a].kd, kv[b].kd);
  std::swap(kv[a].kn, kv[b].kn);
  std::swap(kv[a].v, kv[b].v);
}

// Needs keys that agree on their first d bytes. For "ab" and "abc" at d = 2 there is nothing left
// to compare, and the shorter key is the lesser.
bool lessFrom(const MapPair& a, const MapPair& b, size_t d) {
  size_t n = a.kn < b.kn ? a.kn : b.kn;
  if (d < n) {
    int c = std::memcmp(a.kd + d, b.kd + d, n - d);
    if (c != 0) return c < 0;
  }
  return a.kn < b.kn;
}

bool lessKey(const MapPair& a, const MapPair& b) { return lessFrom(a, b, 0); }

void insertRadixSort(MapPair* kv, size_t n, size_t d) {
  for (size_t i = 1; i < n; i++) {
    for (size_t j = i; j > 0 && lessFrom(kv[j], kv[j - 1], d); j--) swapPairs(kv, j, j - 1);
  }
}

void siftDown(MapPair* kv, size_t lo, size_t hi, size_t first) {
  size_t root = lo;
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= hi) return;
    if (child + 1 < hi && lessKey(kv[first + child], kv[first + child + 1])) child++;
    if (!lessKey(kv[first + root], kv[first + child])) return;
    swapPairs(kv, first + root, first + child);
    root = child;
  }
}

void heapSort(MapPair* kv, size_t a, size_t b) {
  size_t first = a, hi = b - a;
  // Sifts from the last possible parent down to 0; with 12 pairs the first i is 5. The range must
  // not be empty, or hi - 1 wraps.
  for (size_t i = (hi - 1) / 2 + 1; i-- > 0;) siftDown(kv, i, hi, first);
  for (size_t i = hi; i-- > 0;) {
    swapPairs(kv, first, first + i);
    siftDown(kv, 0, i, first);
  }
}

int medianThree(int a, int b, int c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return b;
}

size_t maxThree(size_t a, size_t b, size_t c) {
  size_t m = a > b ? a : b;
  return m > c ? m : c;
}

// Returns a byte taken from one of the keys, so the equal band is never empty and each partition
// makes progress. Above 40 keys it is a median of medians: for n = 48, t is 6 and the samples are
// 0, 6, 12, then 24, 18, 30, then 47, 41, 35.
int pivot(const MapPair* kv, size_t n, size_t d) {
  size_t m = n / 2;
  auto b = [&](size_t i) { return byteAt(kv[i], d); };
  if (n > 40) {
    size_t t = n / 8;
    return medianThree(medianThree(b(0), b(t), b(2 * t)), medianThree(b(m), b(m - t), b(m + t)),
                       medianThree(b(n - 1), b(n - 1 - t), b(n - 1 - 2 * t)));
  }
  return medianThree(b(0), b(m), b(n - 1));
}

int maxDepth(size_t n) { return 2 * static_cast<int>(std::bit_width(n)); }

// Sorts n keys that share their first d bytes. The loop keeps the largest band of a partition and
// recursion takes the others, each at most half of n, which keeps the call stack shallow.
void radixQsort(MapPair* kv, size_t n, size_t d, int depth) {
  while (n > 11) {
    if (depth == 0) {
      heapSort(kv, 0, n);
      return;
    }
    depth--;
    int p = pivot(kv, n, d);
    size_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      int c = byteAt(kv[i], d);
      if (c < p) {
        swapPairs(kv, lt, i);
        lt++, i++;
      } else if (c > p) {
        gt--;
        swapPairs(kv, i, gt);
      } else {
        i++;
      }
    }
    // Keys in the equal band all ended at d and share what came before, so they are identical and
    // already in place.
    if (p == -1) {
      if (lt > n - gt) {
        radixQsort(kv + gt, n - gt, d, depth);
        n = lt;
      } else {
        radixQsort(kv, lt, d, depth);
        kv += gt;
        n -= gt;
      }
      continue;
    }
    size_t ml = maxThree(lt, gt - lt, n - gt);
    if (ml == lt) {
      radixQsort(kv + lt, gt - lt, d + 1, depth);
      radixQsort(kv + gt, n - gt, d, depth);
      n = lt;
    } else if (ml == gt - lt) {
      radixQsort(kv, lt, d, depth);
      radixQsort(kv + gt, n - gt, d, depth);
      kv += lt;
      n = gt - lt;
      d++;
    } else {
      radixQsort(kv, lt, d, depth);
      radixQsort(kv + lt, gt - lt, d + 1, depth);
      kv += gt;
      n -= gt;
    }
  }
  insertRadixSort(kv, n, d);
}

}  // namespace

void SortPairs(std::vector<MapPair>& kv) {
  if (kv.size() > 1) radixQsort(kv.data(), kv.size(), 0, maxDepth(kv.size()));
}

base::Result<MapIterator*> IteratorStart(const rtype::Type* t, const void* m, Options fv, Stack* s) {
  MapIterator* it = newIterator();
  it->T = t;
  const rtype::MapOps* ops = t->map;
  ops->iter_init(m, &it->It);
  size_t count = ops->len(m);
  // An empty map takes the other branch even when sorting is asked for, so kv[0] is not read and K
  // stays null.
  if (has_opts(fv, BitSortMapKeys) && count > 0) {
    // Growing the vector later would move pairs whose views point into their own m or owned,
    // leaving those views dangling.
    if (it->kv.capacity() < count) it->kv.reserve(count);
    const void* k = nullptr;
    void* v = nullptr;
    while (ops->iter_next(&it->It, &k, &v)) {
      if (base::Error err = append(it, t->key, k, v)) {
        // The stack does not track the iterator yet, so a failure has to give it back here.
        IteratorStop(it);
        return err;
      }
    }
    SortPairs(it->kv);
    it->ki = 1;
    it->V = it->kv[0].v;
    it->K = &it->kv[0];
  } else {
    it->ki = -1;
    const void* k = nullptr;
    void* v = nullptr;
    if (ops->iter_next(&it->It, &k, &v)) {
      it->K = k;
      it->V = v;
    }
  }
  s->Track(it);
  return it;
}

void IteratorNext(MapIterator* it) {
  if (it->ki < 0) {
    const void* k = nullptr;
    void* v = nullptr;
    if (it->T->map->iter_next(&it->It, &k, &v)) {
      it->K = k;
      it->V = v;
    } else {
      it->K = nullptr;
      it->V = nullptr;
    }
    return;
  }
  // ki stays put at the end, so further calls keep giving a null key.
  if (static_cast<size_t>(it->ki) >= it->kv.size()) {
    it->K = nullptr;
    it->V = nullptr;
    return;
  }
  MapPair* p = &it->kv[static_cast<size_t>(it->ki)];
  it->K = p;
  it->V = p->v;
  it->ki++;
}

void IteratorStop(MapIterator* it) {
  // Untracking comes before pooling, because another thread may take the iterator as soon as it is
  // in the pool. Each start needs exactly one stop: a second would pool the same iterator twice.
  Stack::Untrack(it);
  inUse.fetch_sub(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> g(poolMu);
  if (pool().size() < 64) {
    pool().push_back(it);
    return;
  }
  delete it;
}

int64_t IteratorsInUse() { return inUse.load(std::memory_order_relaxed); }

}  // namespace brisa::internal::encoder
