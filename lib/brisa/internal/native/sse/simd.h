// The vector operations of the SSE kernel set (SSE2, the x86-64 baseline). Include only from
// the SSE set's own sources, which are compiled without wider instruction sets.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace brisa::internal::native::sse {

struct Simd {
  static constexpr int kWidth = 16;

  struct Block64 {
    __m128i v[4];
  };

  static Block64 Load64(const uint8_t* p) {
    Block64 b;
    for (int i = 0; i < 4; i++) b.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    return b;
  }
  static uint64_t Eq64(const Block64& b, uint8_t c) {
    const __m128i k = _mm_set1_epi8(static_cast<char>(c));
    uint64_t m = 0;
    for (int i = 0; i < 4; i++) {
      m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b.v[i], k))))
           << (16 * i);
    }
    return m;
  }

  static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static uint32_t Mask(__m128i x) { return static_cast<uint32_t>(_mm_movemask_epi8(x)); }
  // One bit per position of the 32 bytes at a and b: set where they are equal.
  static uint32_t EqMask32(const uint8_t* a, const uint8_t* b) {
    uint32_t lo = Mask(_mm_cmpeq_epi8(Load(a), Load(b)));
    uint32_t hi = Mask(_mm_cmpeq_epi8(Load(a + 16), Load(b + 16)));
    return lo | (hi << 16);
  }
  static __m128i Eq(__m128i x, uint8_t c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))); }
  // Bytes at most c (unsigned).
  static __m128i Le(__m128i x, uint8_t c) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(c))), x);
  }

  // The bytes of a string that stop a scan: quote, backslash and, when ctrl, bytes below 0x20.
  static uint32_t StringStops(const uint8_t* p, bool ctrl) {
    __m128i x = Load(p);
    __m128i m = _mm_or_si128(Eq(x, '"'), Eq(x, '\\'));
    if (ctrl) m = _mm_or_si128(m, Le(x, 0x1f));
    return Mask(m);
  }
  // The quote and the backslash only.
  static uint32_t QuoteOrBackslash(const uint8_t* p) {
    __m128i x = Load(p);
    return Mask(_mm_or_si128(Eq(x, '"'), Eq(x, '\\')));
  }
  static uint32_t Backslash(const uint8_t* p) { return Mask(Eq(Load(p), '\\')); }
  // Bytes that are not JSON whitespace.
  static uint32_t NotSpace(const uint8_t* p) {
    __m128i x = Load(p);
    __m128i s = _mm_or_si128(_mm_or_si128(Eq(x, ' '), Eq(x, '\t')), _mm_or_si128(Eq(x, '\n'), Eq(x, '\r')));
    return ~Mask(s) & 0xffffu;
  }
  // Bytes that quote must escape.
  static uint32_t QuoteNeeds(const uint8_t* p) {
    __m128i x = Load(p);
    return Mask(_mm_or_si128(_mm_or_si128(Eq(x, '"'), Eq(x, '\\')), Le(x, 0x1f)));
  }
  // Bytes that html_escape looks at.
  static uint32_t HtmlNeeds(const uint8_t* p) {
    __m128i x = Load(p);
    return Mask(_mm_or_si128(_mm_or_si128(Eq(x, '&'), Eq(x, '<')), _mm_or_si128(Eq(x, '>'), Eq(x, 0xe2))));
  }
  // Bytes from 0x80 up.
  static uint32_t NonAscii(const uint8_t* p) { return Mask(Load(p)); }

  // Running exclusive-or from bit 0 upwards.
  static uint64_t PrefixXor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
  }
  static int Popcount(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
  }
};

}  // namespace brisa::internal::native::sse
