// A fast, non-cryptographic 64-bit hash of byte strings. The result is fixed
// bit for bit (ordered maps walk in hash order). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace utils::internal::wyhash {

inline constexpr uint64_t s0 = 0xa0761d6478bd642full;
inline constexpr uint64_t s1 = 0xe7037ed1a0b428dbull;
inline constexpr uint64_t s2 = 0x8ebc6af09c88c6e3ull;
inline constexpr uint64_t s3 = 0x589965cc75374cc3ull;
inline constexpr uint64_t s4 = 0x1d8e4e27c47d124full;

// High 64 bits XOR low 64 bits of the 128-bit product a * b.
inline uint64_t _wymix(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r >> 64) ^ static_cast<uint64_t>(r);
}

uint64_t Sum64StringWithSeed(std::string_view data, uint64_t seed);

inline uint64_t Sum64String(std::string_view data) { return Sum64StringWithSeed(data, s0); }

}  // namespace utils::internal::wyhash
