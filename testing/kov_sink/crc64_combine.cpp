#include "testing/kov_sink/crc64_combine.h"

#include <array>

namespace testing_util::kov_sink {
namespace {

constexpr uint64_t kPolyReflected = 0xC96C5795D7870F42ULL;

using Matrix = std::array<uint64_t, 64>;

uint64_t Times(const Matrix& m, uint64_t v) {
  uint64_t out = 0;
  for (int i = 0; v != 0; ++i, v >>= 1) {
    if (v & 1) out ^= m[i];
  }
  return out;
}

Matrix Square(const Matrix& m) {
  Matrix out{};
  for (int i = 0; i < 64; ++i) out[i] = Times(m, m[i]);
  return out;
}

// ops[k] appends 2^k zero bytes to a register value.
struct ZeroOperators {
  std::array<Matrix, 64> ops;
  ZeroOperators() {
    Matrix one_bit{};
    one_bit[0] = kPolyReflected;
    for (int i = 1; i < 64; ++i) one_bit[i] = uint64_t{1} << (i - 1);
    Matrix m = Square(Square(Square(one_bit)));  // one zero byte
    for (auto& op : ops) {
      op = m;
      m = Square(m);
    }
  }
};

}  // namespace

uint64_t Crc64Concat(uint64_t crc_a, uint64_t crc_b, uint64_t len_b) {
  static const ZeroOperators zeros;
  // The pre- and post-inversion of the checksum cancel in the register arithmetic: shifting
  // CRC(A) through len_b zero bytes and adding CRC(B) gives CRC(A || B).
  for (int k = 0; len_b != 0; ++k, len_b >>= 1) {
    if (len_b & 1) crc_a = Times(zeros.ops[k], crc_a);
  }
  return crc_a ^ crc_b;
}

}  // namespace testing_util::kov_sink
