// Header-name bytes looked at eight at a time, as one little-endian word: most names hold only
// letters, digits and '-', and those are recognised with a few word operations. Pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sys::http::name_word {

static_assert(std::endian::native == std::endian::little, "bytes are taken in memory order");

inline constexpr size_t kSize = sizeof(uint64_t);
inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at p.
inline uint64_t Load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of each byte of x (all bytes below 0x80) that lies in [lo, hi]; no byte carries
// into the next, as a byte plus the offset stays below 0x100.
constexpr uint64_t BytesInRange(uint64_t x, unsigned char lo, unsigned char hi) {
  const uint64_t atLeastLo = x + kOnes * (0x80 - lo);
  const uint64_t aboveHi = x + kOnes * (0x7f - hi);
  return atLeastLo & ~aboveHi & kHighBits;
}

// The letters of each case and the dashes of a word (the high bit of each such byte), and
// whether every byte is a letter, a digit or '-'.
struct Classes {
  uint64_t upper = 0;
  uint64_t lower = 0;
  uint64_t dash = 0;
  bool plain = false;
};

inline Classes Classify(uint64_t x) {
  Classes k;
  if ((x & kHighBits) != 0) return k;
  k.upper = BytesInRange(x, 'A', 'Z');
  k.lower = BytesInRange(x, 'a', 'z');
  k.dash = BytesInRange(x, '-', '-');
  k.plain = (k.upper | k.lower | k.dash | BytesInRange(x, '0', '9')) == kHighBits;
  return k;
}

}  // namespace sys::http::name_word
