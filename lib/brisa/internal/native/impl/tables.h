// Constant tables of the number kernels, shared by both kernel sets (plain data, built at
// compile time, read-only). Each table is a plain aggregate, so reading it runs no shared code.
#pragma once

#include <cstdint>

namespace brisa::internal::native::impl {

// 10^0 .. 10^22, each exact as a double.
inline constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 5^q for q = -348 .. 347, scaled so that the top bit is bit 127 and truncated: entry q + 348
// holds {low 64 bits, high 64 bits}. Used by the Eisel-Lemire conversion.
inline constexpr int kPow5MinExp = -348;
inline constexpr int kPow5MaxExp = 347;
struct Pow5Table {
  uint64_t v[696][2];
};
extern const Pow5Table kPow5Table;

// 10^e for e = -292 .. 324, scaled so that the top bit is bit 127 and rounded up (exact for
// e = 0 .. 55): entry e + 292 holds {high 64 bits, low 64 bits}. Used by f64toa.
inline constexpr int kPow10F64Min = -292;
struct Pow10F64Table {
  uint64_t v[617][2];
};
extern const Pow10F64Table kPow10F64Table;

// 10^e for e = -31 .. 45 at 64 bits, rounded up (exact for e = 0 .. 27): entry e + 31.
// Used by f32toa.
inline constexpr int kPow10F32Min = -31;
struct Pow10F32Table {
  uint64_t v[77];
};
extern const Pow10F32Table kPow10F32Table;

// "00" "01" ... "99".
struct DigitPairTable {
  char v[200];
};
extern const DigitPairTable kDigitPairs;

}  // namespace brisa::internal::native::impl
