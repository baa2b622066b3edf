// A set of keys held elsewhere (the listing rule's page of keys): open addressing over the
// indexes of a vector of key views, 8 bytes a slot, at most half the slots taken. The views
// must stay valid while the index is used. One owner, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kov {

// The hash the index takes of a key (fast, not keyed: the index compares the keys it finds).
uint64_t KeyHash(std::string_view key);

class KeyIndex {
 public:
  // Room for n keys without growing.
  void Reserve(size_t n);
  // Adds keys[at] (whose KeyHash is h) unless an equal key is in: whether it was added.
  bool Insert(const std::vector<std::string_view>& keys, uint32_t at, uint64_t h);
  // Whether a key equal to key (whose KeyHash is h) is in; keys are those Insert was given.
  bool Contains(const std::vector<std::string_view>& keys, std::string_view key, uint64_t h) const;
  size_t size() const { return size_; }
  // The bytes of slots the index holds, and would hold with room for n keys.
  size_t Bytes() const { return slots_.capacity() * sizeof(Slot); }
  static size_t BytesFor(size_t n) { return SlotsFor(n) * sizeof(Slot); }
  // Empties the index and gives back its memory.
  void Clear();

 private:
  // A key's slot is the first free one from its tag's place on.
  struct Slot {
    uint32_t at1 = 0;  // the key's index + 1; 0: a free slot
    uint32_t tag = 0;  // the high half of the key's hash
  };

  // The slots of an index with room for n keys.
  static size_t SlotsFor(size_t n);

  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t size_ = 0;
};

}  // namespace kov
