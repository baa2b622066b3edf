// Little-endian word reads at any alignment. Pure functions on caller memory;
// safe from any thread as long as the bytes are not being written.
#pragma once

#include <cstdint>
#include <cstring>

namespace utils::internal::runtimex {

// The 8 bytes at p as a little-endian number.
inline uint64_t ReadUnaligned64(const void* p) {
  unsigned char b[8];
  std::memcpy(b, p, 8);
  return static_cast<uint64_t>(b[0]) | static_cast<uint64_t>(b[1]) << 8 |
         static_cast<uint64_t>(b[2]) << 16 | static_cast<uint64_t>(b[3]) << 24 |
         static_cast<uint64_t>(b[4]) << 32 | static_cast<uint64_t>(b[5]) << 40 |
         static_cast<uint64_t>(b[6]) << 48 | static_cast<uint64_t>(b[7]) << 56;
}

// The 4 bytes at p as a little-endian number, zero-extended.
inline uint64_t ReadUnaligned32(const void* p) {
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return static_cast<uint64_t>(b[0]) | static_cast<uint64_t>(b[1]) << 8 |
         static_cast<uint64_t>(b[2]) << 16 | static_cast<uint64_t>(b[3]) << 24;
}

}  // namespace utils::internal::runtimex
