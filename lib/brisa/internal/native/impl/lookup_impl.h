// The field-lookup kernel over a packed key table, instantiated once per vector-operations
// type S. The table (built by the decoder's NormalFieldMap) is:
//   bytes 0..164   33 header slots of 5 bytes, slot L at 5 * L: the number of names of L bytes
//                  (one byte) and the offset of their first entry in an entry area (int32 LE);
//   byte 165       the exact entry area: names of at most 32 bytes grouped by length, each
//                  followed by one byte holding its field number;
//   lowOffset      the same area with the names lower-cased (ASCII);
// followed by at least 32 readable bytes, so that a 32-byte read from any entry stays inside
// the allocation. The key itself may lie in unpadded memory; it is copied before wide reads.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::native::impl {

inline constexpr int64_t kLookupHdrSize = 165;
inline constexpr int64_t kLookupMaxKey = 32;

template <class S>
struct Lookup {
  static int64_t SmallKey(const types::TextRef* key, const types::TextRef* table,
                          int64_t lowOffset) {
    const int64_t n = key->len;
    if (n <= 0 || n > kLookupMaxKey || table->len < kLookupHdrSize) return -1;
    const auto* t = reinterpret_cast<const uint8_t*>(table->buf);
    const uint8_t* slot = t + 5 * n;
    const int count = slot[0];
    if (count == 0) return -1;
    int32_t off;
    std::memcpy(&off, slot + 1, sizeof(off));

    alignas(32) uint8_t k[kLookupMaxKey] = {};
    std::memcpy(k, key->buf, static_cast<size_t>(n));
    int64_t r = Scan(t + kLookupHdrSize + off, count, n, k);
    if (r >= 0 || lowOffset < 0) return r;
    for (int64_t i = 0; i < n; i++) {
      if (k[i] >= 'A' && k[i] <= 'Z') k[i] = static_cast<uint8_t>(k[i] + 32);
    }
    return Scan(t + lowOffset + off, count, n, k);
  }

 private:
  // The number stored after the first of count entries (n + 1 bytes each) whose first n bytes
  // equal k's, or -1.
  static int64_t Scan(const uint8_t* e, int count, int64_t n, const uint8_t* k) {
    if (n <= 8) {
      uint64_t want = 0;
      std::memcpy(&want, k, static_cast<size_t>(n));
      for (int i = 0; i < count; i++, e += n + 1) {
        uint64_t got = 0;
        std::memcpy(&got, e, static_cast<size_t>(n));
        if (got == want) return e[n];
      }
      return -1;
    }
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
    for (int i = 0; i < count; i++, e += n + 1) {
      if ((S::EqMask32(e, k) & mask) == mask) return e[n];
    }
    return -1;
  }
};

}  // namespace brisa::internal::native::impl
