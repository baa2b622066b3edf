/*
 * Keeps a hash table of positions into a caller's vector, so Insert and Contains need the same
 * keys in the same places. Probing runs from the tag's place to the first free slot. Half the
 * slots stay free, so a probe ends, and no key is removed singly, so a free slot proves absence.
 */
#include "lib/kov/key_index.h"

#include <functional>
#include <utility>

namespace kov {

uint64_t KeyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

size_t KeyIndex::SlotsFor(size_t n) {
  size_t want = 16;
  while (want < 2 * n) want *= 2;
  return want;
}

void KeyIndex::Reserve(size_t n) {
  const size_t want = SlotsFor(n);
  if (want <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(want, Slot{});
  const size_t mask = want - 1;
  for (const Slot& s : old) {
    if (s.at1 == 0) continue;
    // The stored tag alone gives the new place, so growing needs no keys.
    size_t i = s.tag & mask;
    while (slots_[i].at1 != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

bool KeyIndex::Insert(const std::vector<std::string_view>& keys, uint32_t at, uint64_t h) {
  // Eight keys half fill 16 slots; a ninth needs 18, so the table doubles to 32 before probing.
  if (2 * (size_ + 1) > slots_.size()) Reserve(size_ + 1);
  const uint32_t tag = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.at1 == 0) {
      s = Slot{at + 1, tag};
      size_++;
      return true;
    }
    if (s.tag == tag && keys[s.at1 - 1] == keys[at]) return false;
  }
}

bool KeyIndex::Contains(const std::vector<std::string_view>& keys, std::string_view key,
                        uint64_t h) const {
  if (slots_.empty()) return false;
  const uint32_t tag = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.at1 == 0) return false;
    if (s.tag == tag && keys[s.at1 - 1] == key) return true;
  }
}

void KeyIndex::Clear() {
  // slots_.clear() would keep the capacity, which Bytes() counts.
  std::vector<Slot>().swap(slots_);
  size_ = 0;
}

}  // namespace kov
