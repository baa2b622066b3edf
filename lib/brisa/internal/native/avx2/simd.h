// The vector operations of the AVX2 kernel set. Include only from the AVX2 set's own sources,
// which are compiled with -mavx2 -mbmi -mbmi2 -mlzcnt -mpclmul.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace brisa::internal::native::avx2 {

// The primitives that the kernel templates take as their type S. In the 32-bit masks, bit i stands
// for the byte at p + i, so a count of trailing zeros gives the first match. Loads accept
// unaligned addresses but read the full 32 or 64 bytes, which must be readable.
struct Simd {
  static constexpr int kWidth = 32;

  struct Block64 {
    __m256i v[2];
  };

  static Block64 Load64(const uint8_t* p) {
    Block64 b;
    b.v[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    b.v[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return b;
  }
  static uint64_t Eq64(const Block64& b, uint8_t c) {
    const __m256i k = _mm256_set1_epi8(static_cast<char>(c));
    // The cast to uint32_t comes before widening because movemask returns an int: a match in byte
    // 31 would otherwise sign-extend and set the upper 32 bits too.
    uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.v[0], k)));
    uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.v[1], k)));
    return lo | (hi << 32);
  }

  static __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static uint32_t Mask(__m256i x) { return static_cast<uint32_t>(_mm256_movemask_epi8(x)); }
  // One bit per position of the 32 bytes at a and b: set where they are equal.
  static uint32_t EqMask32(const uint8_t* a, const uint8_t* b) {
    return Mask(_mm256_cmpeq_epi8(Load(a), Load(b)));
  }
  static __m256i Eq(__m256i x, uint8_t c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(c))); }
  // Unsigned x <= c, built from a minimum because AVX2 compares bytes as signed only, which would
  // put 0xe2 below 0x1f. Here min(0xe2, 0x1f) is 0x1f, not x, so the byte does not match.
  static __m256i Le(__m256i x, uint8_t c) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(static_cast<char>(c))), x);
  }

  static uint32_t StringStops(const uint8_t* p, bool ctrl) {
    __m256i x = Load(p);
    __m256i m = _mm256_or_si256(Eq(x, '"'), Eq(x, '\\'));
    if (ctrl) m = _mm256_or_si256(m, Le(x, 0x1f));
    return Mask(m);
  }
  static uint32_t QuoteOrBackslash(const uint8_t* p) {
    __m256i x = Load(p);
    return Mask(_mm256_or_si256(Eq(x, '"'), Eq(x, '\\')));
  }
  static uint32_t Backslash(const uint8_t* p) { return Mask(Eq(Load(p), '\\')); }
  static uint32_t NotSpace(const uint8_t* p) {
    __m256i x = Load(p);
    __m256i s = _mm256_or_si256(_mm256_or_si256(Eq(x, ' '), Eq(x, '\t')),
                                _mm256_or_si256(Eq(x, '\n'), Eq(x, '\r')));
    // Inverted, so the result is 0 when all 32 bytes are whitespace.
    return ~Mask(s);
  }
  static uint32_t QuoteNeeds(const uint8_t* p) {
    __m256i x = Load(p);
    return Mask(_mm256_or_si256(_mm256_or_si256(Eq(x, '"'), Eq(x, '\\')), Le(x, 0x1f)));
  }
  static uint32_t HtmlNeeds(const uint8_t* p) {
    __m256i x = Load(p);
    // 0xe2 is the first UTF-8 byte of U+2028 and U+2029 but also of other characters, so its bit
    // marks only a candidate.
    return Mask(_mm256_or_si256(_mm256_or_si256(Eq(x, '&'), Eq(x, '<')),
                                _mm256_or_si256(Eq(x, '>'), Eq(x, 0xe2))));
  }
  // Movemask collects the top bit of each byte, which is set exactly for values from 0x80 up.
  static uint32_t NonAscii(const uint8_t* p) { return Mask(Load(p)); }

  // Running exclusive-or from bit 0 upwards, by carry-less multiplication with all ones.
  static uint64_t PrefixXor(uint64_t x) {
    // With quotes at bits 1 and 4 (0x12) the low bits become 0x0e: the opening quote and the
    // string's bytes are set, the closing quote is not.
    __m128i r = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(r));
  }
  static int Popcount(uint64_t x) { return static_cast<int>(_mm_popcnt_u64(x)); }
};

}  // namespace brisa::internal::native::avx2
