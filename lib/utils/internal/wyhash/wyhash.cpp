/*
 * Hashes a byte string in three stages: 64-byte blocks in two lanes, then 16-byte steps, then a
 * tail of at most 16 bytes mixed with the total length. All stages fold into seed through _wymix,
 * so their order, constants and loop bounds fix the result.
 */
#include "lib/utils/internal/wyhash/wyhash.h"

#include "lib/utils/internal/runtimex/unaligned.h"

namespace utils::internal::wyhash {
namespace {

using runtimex::ReadUnaligned32;
using runtimex::ReadUnaligned64;

// p advanced by x bytes.
inline const unsigned char* add(const unsigned char* p, size_t x) { return p + x; }

}  // namespace

uint64_t Sum64StringWithSeed(std::string_view data, uint64_t seed) {
  const size_t length = data.size();
  size_t i = length;
  const unsigned char* paddr = reinterpret_cast<const unsigned char*>(data.data());

  if (i > 64) {
    uint64_t see1 = seed;
    while (i > 64) {
      // Both products use the seed from before this assignment; see1 runs as an independent lane
      // until the blocks end.
      seed = _wymix(ReadUnaligned64(paddr) ^ s1, ReadUnaligned64(add(paddr, 8)) ^ seed) ^
             _wymix(ReadUnaligned64(add(paddr, 16)) ^ s2, ReadUnaligned64(add(paddr, 24)) ^ seed);
      see1 = _wymix(ReadUnaligned64(add(paddr, 32)) ^ s3, ReadUnaligned64(add(paddr, 40)) ^ see1) ^
             _wymix(ReadUnaligned64(add(paddr, 48)) ^ s4, ReadUnaligned64(add(paddr, 56)) ^ see1);
      paddr = add(paddr, 64);
      i -= 64;
    }
    seed ^= see1;
  }

  // Strictly greater, so 1 to 16 bytes remain for any non-empty input; i is 0 below only for empty
  // data.
  while (i > 16) {
    seed = _wymix(ReadUnaligned64(paddr) ^ s1, ReadUnaligned64(add(paddr, 8)) ^ seed);
    paddr = add(paddr, 16);
    i -= 16;
  }

  const uint64_t L = s1 ^ static_cast<uint64_t>(length);
  if (i == 0) return _wymix(s1, _wymix(s1, seed));
  if (i < 4) {
    // One byte fills all three positions; two bytes give indexes 0, 1, 1.
    uint64_t a = static_cast<uint64_t>(paddr[0]) << 16 | static_cast<uint64_t>(paddr[i >> 1]) << 8 |
                 static_cast<uint64_t>(paddr[i - 1]);
    return _wymix(L, _wymix(a ^ s1, seed));
  }
  if (i == 4) return _wymix(L, _wymix(ReadUnaligned32(paddr) ^ s1, seed));
  if (i < 8) {
    uint64_t a = ReadUnaligned32(paddr);
    uint64_t b = ReadUnaligned32(add(paddr, i - 4));
    return _wymix(L, _wymix(a ^ s1, b ^ seed));
  }
  if (i == 8) return _wymix(L, _wymix(ReadUnaligned64(paddr) ^ s1, seed));
  uint64_t a = ReadUnaligned64(paddr);
  // Overlaps the first word below 16 bytes: for 9, bytes 0-7 and 1-8.
  uint64_t b = ReadUnaligned64(add(paddr, i - 8));
  return _wymix(L, _wymix(a ^ s1, b ^ seed));
}

}  // namespace utils::internal::wyhash
