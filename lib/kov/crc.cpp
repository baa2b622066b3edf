// The kov CRC-64 digest and combination.
#include "lib/kov/crc.h"

#include <openssl/evp.h>

#include "lib/sys/crc64/crc64.h"

namespace kov {

namespace {

// Entry i is the register after the 8 bits of byte i have been shifted out, low bit first. The
// local static is filled on the first call, once even when threads race.
const CrcTable* buildTable() {
  static const CrcTable table = [] {
    CrcTable t{};
    for (uint64_t i = 0; i < 256; i++) {
      uint64_t crc = i;
      for (int j = 0; j < 8; j++) crc = (crc & 1) ? (crc >> 1) ^ kCrc64Poly : crc >> 1;
      t[i] = crc;
    }
    return t;
  }();
  return &table;
}

}  // namespace

std::function<const CrcTable*()> DefaultCrcTable = buildTable;

size_t digest::Write(const uint8_t* p, size_t n) {
  // An empty write leaves the value alone and never hands its pointer, which may be null, to the
  // kernel.
  if (n > 0) crc = sys::crc64::Update(crc, p, n);
  return n;
}

std::vector<uint8_t> digest::Sum(std::vector<uint8_t> b) const {
  for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(crc >> shift));
  return b;
}

std::unique_ptr<Hash64> NewCRC(const CrcTable* tab, uint64_t init) {
  return std::make_unique<digest>(tab, init);
}

uint64_t crc64TableUpdate(const CrcTable& tab, uint64_t crc, const uint8_t* p, size_t n) {
  // Inverting on entry and again on exit lets callers pass finished checksums between calls; empty
  // input returns crc unchanged.
  uint64_t r = ~crc;
  for (size_t i = 0; i < n; i++) r = tab[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return ~r;
}

// mat[i] is the image of bit i, so the product is the XOR of the entries for the set bits of vec.
uint64_t gf2MatrixTimes(const uint64_t* mat, uint64_t vec) {
  uint64_t sum = 0;
  for (int i = 0; vec != 0; i++, vec >>= 1) {
    if (vec & 1) sum ^= mat[i];
  }
  return sum;
}

// The two arrays must not overlap, since mat is still read while square is written.
void gf2MatrixSquare(uint64_t* square, const uint64_t* mat) {
  for (int n = 0; n < gf2Dim; n++) square[n] = gf2MatrixTimes(mat, mat[n]);
}

namespace {

// ops[k] is the operator that appends 2^k zero bytes: the squares the zlib method computes on
// every call, made once.
struct ZeroOperators {
  uint64_t ops[64][gf2Dim];
  ZeroOperators() {
    uint64_t odd[gf2Dim];
    uint64_t even[gf2Dim];
    // Starts with the operator for one zero bit: bit 0 drops out and brings in the polynomial, bit
    // n moves to n - 1.
    odd[0] = kCrc64Poly;
    uint64_t row = 1;
    for (int n = 1; n < gf2Dim; n++) {
      odd[n] = row;
      row <<= 1;
    }
    gf2MatrixSquare(even, odd);  // two zero bits
    gf2MatrixSquare(odd, even);  // four zero bits
    gf2MatrixSquare(ops[0], odd);  // one zero byte
    for (int k = 1; k < 64; k++) gf2MatrixSquare(ops[k], ops[k - 1]);
  }
};

}  // namespace

uint64_t CRC64Combine(uint64_t crc1, uint64_t crc2, uint64_t len2) {
  if (len2 == 0) return crc1;
  static const ZeroOperators zero;
  // For len2 = 5 (binary 101) ops[0] and ops[2] are applied, moving crc1 past 1 + 4 zero bytes.
  for (int k = 0; len2 != 0; k++, len2 >>= 1) {
    if (len2 & 1) crc1 = gf2MatrixTimes(zero.ops[k], crc1);
  }
  return crc1 ^ crc2;
}

std::string crc64Base64(uint64_t crc) {
  uint8_t raw[8];
  for (int i = 0; i < 8; i++) raw[i] = static_cast<uint8_t>(crc >> (56 - 8 * i));
  // Eight bytes become 12 characters plus a terminating NUL, which n does not count.
  unsigned char out[16];
  int n = EVP_EncodeBlock(out, raw, 8);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

}  // namespace kov
