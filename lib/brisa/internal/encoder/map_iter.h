// Map iteration for the encoder: one pooled iterator per map walk, either in the map's own
// order (pass-through) or, with SortMapKeys, over (key text, value) pairs sorted by the bytes
// of the key text (a three-way radix quicksort with insertion sort and a heap-sort fall-back).
// An iterator belongs to one encode; the pool is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder {

// One entry of sorted mode: the key's JSON text (a view: of the map's key string, of `owned`
// for a text-marshaled key, or of the scratch `m` for an integer key) and the value's address.
struct MapPair {
  const char* kd = nullptr;
  size_t kn = 0;
  void* v = nullptr;
  char m[32] = {};
  std::string owned;

  std::string_view Key() const { return std::string_view(kd, kn); }
};

struct MapIterator : IterHook {
  const void* K = nullptr;  // the current key (a MapPair in sorted mode), null at the end
  void* V = nullptr;        // the current value
  const rtype::Type* T = nullptr;
  rtype::MapIter It{};
  std::vector<MapPair> kv;
  int64_t ki = 0;  // -1 in pass-through mode, else the next pair to hand out
};

// Starts a walk over the map of type t at m, tracked by the stack s until it is stopped.
base::Result<MapIterator*> IteratorStart(const rtype::Type* t, const void* m, Options fv, Stack* s);
void IteratorNext(MapIterator* it);
void IteratorStop(MapIterator* it);

// Iterators taken from the pool and not yet given back (for tests).
int64_t IteratorsInUse();

// Sorts the pairs by key text (exposed for tests).
void SortPairs(std::vector<MapPair>& kv);

}  // namespace brisa::internal::encoder
