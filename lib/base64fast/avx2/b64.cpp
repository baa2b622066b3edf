// The AVX2 set of base64fast: 24 bytes encoded and 32 characters decoded per step. This source
// is compiled with -mavx2 -mbmi -mbmi2 -mlzcnt -mpclmul; run it only where native::DetectCpu()
// finds those features.
#include <immintrin.h>

#include "lib/base64fast/native/b64_impl.h"

namespace base64fast::avx2 {
namespace {

// The block steps and their sizes that native::impl::B64 is instantiated with in Use. Both steps
// load and store unaligned, and may touch more bytes than they convert.
struct Simd {
  static constexpr int kEncodeIn = 24;
  // 28 bytes must be readable at s although only 24 are encoded.
  static constexpr int kEncodeRead = 28;  // two 16-byte loads at 0 and 12
  static constexpr int kEncodeOut = 32;

  static void EncodeBlock(const uint8_t* s, uint8_t* d, bool url) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
    // The byte shuffle works within 128-bit halves, so each half gets its own 12 input bytes; the
    // last four bytes of each load are unused.
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    // Each 32-bit lane takes three input bytes as b1 b0 b2 b1.
    in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                  1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    // The multiplications act as shifts that differ per 16-bit half, moving four 6-bit fields into
    // a byte each. For the bytes 4D 61 6E, t1 yields 19 and 5, t3 yields 22 and 46, and idx holds
    // 19, 22, 5, 46.
    __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    __m256i idx = _mm256_or_si256(t1, t3);
    // Index to character: an offset per range, chosen with a 16-entry table.
    __m256i r = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    // r is now 0 for indexes up to 51 and 1 to 12 for 52 to 63. Those below 26 get 13 instead,
    // which parts upper case from lower. Index 19 picks entry 13, 'A', and becomes 'T'.
    __m256i less = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
    r = _mm256_or_si256(r, _mm256_and_si256(less, _mm256_set1_epi8(13)));
    const char c62 = url ? '-' : '+', c63 = url ? '_' : '/';
    // The 16 entries appear twice because the table look-up, too, stays within each half.
    const __m256i offsets = _mm256_setr_epi8(
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, static_cast<char>(c62 - 62), static_cast<char>(c63 - 63), 'A', 0, 0,
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, static_cast<char>(c62 - 62), static_cast<char>(c63 - 63), 'A', 0, 0);
    __m256i out = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, r), idx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
  }

  static constexpr int kDecodeIn = 32;
  static constexpr int kDecodeOut = 24;
  // d needs room for all 32 bytes, though just the first 24 are results.
  static constexpr int kDecodeRoom = 32;  // one 32-byte store

  static __m256i Between(__m256i c, char lo, char hi) {
    // The comparison is strict, hence the bounds widened by one. It is also signed, so bytes from
    // 0x80 up are negative and fall below lo.
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(lo - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), c));
  }

  static bool DecodeBlock(const uint8_t* s, uint8_t* d, bool url) {
    const char c62 = url ? '-' : '+', c63 = url ? '_' : '/';
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    __m256i upper = Between(c, 'A', 'Z');
    __m256i lower = Between(c, 'a', 'z');
    __m256i digit = Between(c, '0', '9');
    __m256i is62 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(c62));
    __m256i is63 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(c63));
    __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                    _mm256_or_si256(digit, _mm256_or_si256(is62, is63)));
    // One character outside the chosen alphabet, "=" included, refuses the whole block before
    // anything is written to d.
    if (_mm256_movemask_epi8(valid) != -1) return false;
    // The ranges do not overlap, so OR leaves one shift per byte: 'T' 84 - 65 = 19, 'a' 97 - 71 =
    // 26, '0' 48 + 4 = 52.
    __m256i shift = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-65)),
                        _mm256_and_si256(lower, _mm256_set1_epi8(-71))),
        _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(4)),
                        _mm256_or_si256(_mm256_and_si256(is62, _mm256_set1_epi8(static_cast<char>(62 - c62))),
                                        _mm256_and_si256(is63, _mm256_set1_epi8(static_cast<char>(63 - c63))))));
    __m256i v = _mm256_add_epi8(c, shift);
    // Joins pairs as first * 64 + second, then pairs of pairs as first * 4096 + second: 19, 22, 5,
    // 46 give 0x4D6 and 0x16E, then 0x4D616E.
    __m256i ab = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    __m256i abcd = _mm256_madd_epi16(ab, _mm256_set1_epi32(0x00011000));
    // Reverses the three bytes of each little-endian lane and leaves four zero bytes at the end of
    // each half.
    __m256i bytes = _mm256_shuffle_epi8(abcd, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    // Closes the gap between the halves, so the 24 bytes lie together; the eight after them are
    // zero.
    __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), packed);
    return true;
  }
};

}  // namespace

const native::Kernels& Use() {
  // Static, so the returned reference stays valid after the call.
  static constexpr native::Kernels kKernels{"avx2", &native::impl::B64<Simd>::Encode,
                                            &native::impl::B64<Simd>::Decode};
  return kKernels;
}

}  // namespace base64fast::avx2
