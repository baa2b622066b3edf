/*
 * Hashes a key by mixing its 8-byte words into four state words, then a last word of leftover
 * bytes and length. Both output halves are drawn from that one state in turn. KeyDigest supplies a
 * random key made on its first call, so digests compare only within one process and must not be
 * stored.
 */
#include "lib/kov/key_digest.h"

#include <cstring>
#include <random>

namespace kov {
namespace {

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Compress(uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
  uint64_t Finish() {
    for (int i = 0; i < 4; i++) Round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Little-endian 64-bit word of up to 8 bytes.
inline uint64_t Word(const unsigned char* p, size_t n) {
  uint64_t m = 0;
  for (size_t i = 0; i < n; i++) m |= static_cast<uint64_t>(p[i]) << (8 * i);
  return m;
}

struct ProcessKey {
  uint64_t k0, k1;
  ProcessKey() {
    std::random_device random;
    auto draw = [&random] {
      return (static_cast<uint64_t>(random()) << 32) ^ static_cast<uint64_t>(random());
    };
    k0 = draw();
    k1 = draw();
  }
};

}  // namespace

Digest SipHash128(uint64_t k0, uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);  // x86-64: little-endian
    s.Compress(m);
  }
  // At most 7 bytes are left over, so the top byte is free for the length's low 8 bits: 11 bytes
  // leave 3 here, with 11 on top.
  s.Compress(Word(p + whole, data.size() - whole) | (static_cast<uint64_t>(data.size()) << 56));
  s.v2 ^= 0xee;
  const uint64_t first = s.Finish();
  // The second half continues from the state the first Finish left, so the two calls cannot be
  // swapped.
  s.v1 ^= 0xdd;
  return {first, s.Finish()};
}

Digest KeyDigest(std::string_view key) {
  static const ProcessKey secret;
  return SipHash128(secret.k0, secret.k1, key);
}

}  // namespace kov
