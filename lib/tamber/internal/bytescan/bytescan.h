// Byte-class scans of short texts sixteen bytes a step (header values, hosts, targets): whether
// any byte is of a class, and ASCII lower-casing in place. No byte outside the text is read:
// short texts are loaded in overlapping pieces or through a padded copy. Pure functions; any
// thread.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tamber::internal::bytescan {

// A block of sixteen bytes: p[0, n) followed by copies of pad (n < 16).
inline __m128i paddedBlock(const char* p, size_t n, char pad) {
  alignas(16) char buf[16];
  std::memset(buf, pad, sizeof(buf));
  std::memcpy(buf, p, n);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
}

// A block of sixteen bytes all taken from p[0, n) that together hold every byte of it
// (0 < n < 16): overlapping loads, no byte outside the text read and no call made.
inline __m128i coveringBlock(const char* p, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return _mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(a));
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return _mm_set_epi32(static_cast<int>(b), static_cast<int>(a), static_cast<int>(b),
                         static_cast<int>(a));
  }
  // Positions 0, n/2 and n-1 are every position of a text of one to three bytes.
  const auto at = [p](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(p[i])); };
  const uint32_t x = at(0) | at(n / 2) << 8 | at(n - 1) << 16 | at(0) << 24;
  return _mm_set1_epi32(static_cast<int>(x));
}

// The first and the last sizeof(Word) bytes of p[0, n) to d (sizeof(Word) <= n <= 2 *
// sizeof(Word)): together every byte, both loaded before either is stored.
template <class Word>
inline void copyEnds(char* d, const char* p, size_t n) {
  Word a, b;
  std::memcpy(&a, p, sizeof(Word));
  std::memcpy(&b, p + n - sizeof(Word), sizeof(Word));
  std::memcpy(d, &a, sizeof(Word));
  std::memcpy(d + n - sizeof(Word), &b, sizeof(Word));
}

// memcpy for short texts: up to 32 bytes in two overlapping moves without a call, longer ones
// through memcpy. Each size class loads its bytes before it stores them; d and p must not
// overlap.
inline void CopyShort(char* d, const char* p, size_t n) {
  if (n > 32) {
    std::memcpy(d, p, n);
  } else if (n >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), b);
  } else if (n >= 8) {
    copyEnds<uint64_t>(d, p, n);
  } else if (n >= 4) {
    copyEnds<uint32_t>(d, p, n);
  } else if (n > 0) {
    // Positions 0, n/2 and n-1 are every position of one to three bytes.
    const char x = p[0], y = p[n / 2], z = p[n - 1];
    d[0] = x;
    d[n / 2] = y;
    d[n - 1] = z;
  }
}

// Whether mark, which gives 0xff for every byte of a block in the class, marks any byte of v.
// Blocks may repeat bytes of v, which a test of each byte on its own does not mind.
template <class Mark>
bool AnyByte(std::string_view v, Mark mark) {
  const char* p = v.data();
  size_t n = v.size();
  if (n == 0) return false;
  if (n < 16) return _mm_movemask_epi8(mark(coveringBlock(p, n))) != 0;
  for (; n >= 16; p += 16, n -= 16) {
    if (_mm_movemask_epi8(mark(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))) != 0) {
      return true;
    }
  }
  // The last sixteen bytes again, overlapping the blocks already seen.
  if (n == 0) return false;
  return _mm_movemask_epi8(mark(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)))) != 0;
}

// 0xff for each byte of x in [lo, hi] (unsigned).
inline __m128i inRange(__m128i x, char lo, char hi) {
  const __m128i a = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(lo)), x);  // x >= lo
  const __m128i b = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(hi)), x);  // x <= hi
  return _mm_and_si128(a, b);
}

// x with 'A'..'Z' turned into 'a'..'z'.
inline __m128i lowerBlock(__m128i x) {
  return _mm_add_epi8(x, _mm_and_si128(inRange(x, 'A', 'Z'), _mm_set1_epi8(0x20)));
}

// 'A'..'Z' to 'a'..'z' in p[0, n); all other bytes stay.
inline void LowerASCII(char* p, size_t n) {
  // Text without upper-case letters (most hosts and schemes) is left as it is.
  if (!AnyByte(std::string_view(p, n), [](__m128i x) { return inRange(x, 'A', 'Z'); })) return;
  for (; n >= 16; p += 16, n -= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lowerBlock(x));
  }
  if (n == 0) return;
  alignas(16) char buf[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(buf), lowerBlock(paddedBlock(p, n, 'a')));
  std::memcpy(p, buf, n);
}

}  // namespace tamber::internal::bytescan
