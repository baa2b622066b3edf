// Folding, in the bit-reflected domain: a 128-bit lane R = H·x^64 + L (H the lane's first eight
// bytes, the higher-degree half) advanced by D bits becomes H·(x^(D+64) mod P) + L·(x^D mod P),
// a value of at most 128 bits, which the next data lane is XORed onto. A carry-less product of
// two reflected 64-bit values comes out one bit short of the 128-bit lane, so the constants are
// x^(D+63) and x^(D-1) mod P. Sixteen lanes (eight 256-bit registers) fold over 256 bytes at a
// time; at the end each lane is folded to the position of the last one and the XOR of all is a
// 128-bit value with the stream's remainder, whose CRC the table kernel finishes.
#include "lib/sys/crc64/crc64_fold.h"

#include <immintrin.h>
#include <isa-l/crc64.h>

namespace sys::crc64 {
namespace {

// The ECMA-182 polynomial without its x^64 term, in normal bit order (bit i is x^i).
constexpr uint64_t kPolyNormal = 0x42F0E1EBA9EA3693ULL;
constexpr size_t kBlock = 256;  // bytes folded per step: eight 256-bit registers
constexpr int kLanes = 16;      // 128-bit lanes in a block

constexpr uint64_t reverseBits(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i, v >>= 1) r = (r << 1) | (v & 1);
  return r;
}

// x^n mod P, reflected (bit i is x^(63-i)).
constexpr uint64_t xPowMod(int n) {
  uint64_t v = 1;
  for (int i = 0; i < n; ++i) v = (v << 1) ^ ((v >> 63) != 0 ? kPolyNormal : 0);
  return reverseBits(v);
}

struct FoldConstant {
  uint64_t high;  // multiplies the lane's first eight bytes
  uint64_t low;   // multiplies its last eight
};

constexpr FoldConstant foldBy(int bits) { return {xPowMod(bits + 63), xPowMod(bits - 1)}; }

struct LaneConstants {
  FoldConstant lane[kLanes - 1];  // lane i folded forward over the kLanes-1-i lanes after it
};

constexpr LaneConstants makeLaneConstants() {
  LaneConstants t{};
  for (int i = 0; i < kLanes - 1; ++i) t.lane[i] = foldBy((kLanes - 1 - i) * 128);
  return t;
}

constexpr FoldConstant kStep = foldBy(kBlock * 8);
constexpr LaneConstants kReduce = makeLaneConstants();

__attribute__((target("avx2,pclmul,vpclmulqdq"))) uint64_t foldBlocks(uint64_t crc, const uint8_t* p,
                                                                        size_t blocks) {
  __m256i acc[8];
  for (int i = 0; i < 8; ++i) acc[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
  // The register's start value enters as the XOR of the first eight bytes.
  acc[0] = _mm256_xor_si256(acc[0], _mm256_set_epi64x(0, 0, 0, static_cast<long long>(~crc)));
  const __m256i step = _mm256_set_epi64x(static_cast<long long>(kStep.low), static_cast<long long>(kStep.high),
                                         static_cast<long long>(kStep.low), static_cast<long long>(kStep.high));
  for (size_t b = 1; b < blocks; ++b) {
    p += kBlock;
    for (int i = 0; i < 8; ++i) {
      const __m256i high = _mm256_clmulepi64_epi128(acc[i], step, 0x00);
      const __m256i low = _mm256_clmulepi64_epi128(acc[i], step, 0x11);
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      acc[i] = _mm256_xor_si256(_mm256_xor_si256(high, low), next);
    }
  }
  __m128i sum = _mm256_extracti128_si256(acc[7], 1);
  for (int i = 0; i < kLanes - 1; ++i) {
    const __m128i lane = (i & 1) != 0 ? _mm256_extracti128_si256(acc[i / 2], 1) : _mm256_castsi256_si128(acc[i / 2]);
    const __m128i k = _mm_set_epi64x(static_cast<long long>(kReduce.lane[i].low),
                                     static_cast<long long>(kReduce.lane[i].high));
    sum = _mm_xor_si128(sum, _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)));
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), sum);
  // The remainder of the folded value, from a zero register (~0 before the kernel's inversion).
  return crc64_ecma_refl(~uint64_t{0}, rest, sizeof rest);
}

}  // namespace

bool FoldSupported() {
  static const bool supported = [] {
    __builtin_cpu_init();  // harmless when the run-time library has done it already
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("vpclmulqdq");
  }();
  return supported;
}

uint64_t UpdatePortable(uint64_t crc, const uint8_t* data, size_t n) {
  if (n == 0) return crc;
  return crc64_ecma_refl(crc, data, n);
}

uint64_t UpdateFolded(uint64_t crc, const uint8_t* data, size_t n) {
  if (n < 2 * kBlock) return UpdatePortable(crc, data, n);
  const size_t blocks = n / kBlock;
  crc = foldBlocks(crc, data, blocks);
  return UpdatePortable(crc, data + blocks * kBlock, n - blocks * kBlock);
}

}  // namespace sys::crc64
