// The SSE set of base64fast: 12 bytes encoded per step with the 12-bit pair table, 16
// characters decoded per step with SSE2 range compares.
#include <emmintrin.h>

#include <cstring>

#include "lib/base64fast/native/b64_impl.h"

namespace base64fast::sse {
namespace {

// The block operations that B64 calls. Its loops advance and check the remaining input by these
// sizes, so they must match what the two block functions read and write.
struct Simd {
  static constexpr int kEncodeIn = 12;
  static constexpr int kEncodeRead = 12;
  static constexpr int kEncodeOut = 16;

  static void EncodeBlock(const uint8_t* s, uint8_t* d, bool url) {
    const native::PairTable& pairs = url ? native::kURLPairs : native::kStdPairs;
    for (int j = 0; j < 4; j++) {
      uint32_t x = (uint32_t{s[3 * j]} << 16) | (uint32_t{s[3 * j + 1]} << 8) | s[3 * j + 2];
      // A pair holds its first character in the low byte, and x86 stores the low half first, so
      // the text comes out in order: for foo, x is 0x666f6f, 0x666 gives Zm and 0xf6f gives 9v.
      uint32_t four = pairs.v[x >> 12] | (uint32_t{pairs.v[x & 0xfff]} << 16);
      std::memcpy(d + 4 * j, &four, 4);
    }
  }

  static constexpr int kDecodeIn = 16;
  static constexpr int kDecodeOut = 12;
  static constexpr int kDecodeRoom = 12;

  // The compare is signed and strict, so each bound is moved out by one; bytes from 0x80 up count
  // as negative and fall below lo.
  static __m128i Between(__m128i c, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), c));
  }

  static bool DecodeBlock(const uint8_t* s, uint8_t* d, bool url) {
    const char c62 = url ? '-' : '+', c63 = url ? '_' : '/';
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i upper = Between(c, 'A', 'Z');
    __m128i lower = Between(c, 'a', 'z');
    __m128i digit = Between(c, '0', '9');
    __m128i is62 = _mm_cmpeq_epi8(c, _mm_set1_epi8(c62));
    __m128i is63 = _mm_cmpeq_epi8(c, _mm_set1_epi8(c63));
    __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(is62, is63)));
    // One character outside the alphabet refuses the whole block before anything is stored, and
    // the caller goes on in smaller steps.
    if (_mm_movemask_epi8(valid) != 0xffff) return false;
    // A character is in just one class, so the masked values never mix: Z is 90 - 65 = 25, 0 is 48
    // + 4 = 52, and + is 43 + 19 = 62.
    __m128i shift = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
        _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                     _mm_or_si128(_mm_and_si128(is62, _mm_set1_epi8(static_cast<char>(62 - c62))),
                                  _mm_and_si128(is63, _mm_set1_epi8(static_cast<char>(63 - c63))))));
    __m128i v = _mm_add_epi8(c, shift);
    // Per 16-bit lane a<<6|b, then per 32-bit lane (a<<6|b)<<12 | (c<<6|d).
    __m128i t = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00ff)), 6),
                             _mm_srli_epi16(v, 8));
    __m128i u = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x0000ffff)), 12),
                             _mm_srli_epi32(t, 16));
    uint32_t w[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), u);
    // Each word holds 24 bits, and its bytes go out highest first. Exactly 12 bytes are written,
    // which is why kDecodeRoom can equal kDecodeOut.
    for (int j = 0; j < 4; j++) {
      d[3 * j] = static_cast<uint8_t>(w[j] >> 16);
      d[3 * j + 1] = static_cast<uint8_t>(w[j] >> 8);
      d[3 * j + 2] = static_cast<uint8_t>(w[j]);
    }
    return true;
  }
};

}  // namespace

const native::Kernels& Use() {
  static constexpr native::Kernels kKernels{"sse", &native::impl::B64<Simd>::Encode,
                                            &native::impl::B64<Simd>::Decode};
  return kKernels;
}

}  // namespace base64fast::sse
