// The number kernels' tables, computed at compile time with a small big-integer type.
#include "lib/brisa/internal/native/impl/tables.h"

namespace brisa::internal::native::impl {
namespace {

using u128 = unsigned __int128;

// An unsigned big integer of up to 24 limbs, least significant limb first.
struct Big {
  // Limbs at index n and above are zero and, for n > 0, limb n - 1 is nonzero; BitLen relies on
  // this.
  uint64_t w[24] = {};
  int n = 0;

  // Nothing checks the 24-limb limit. The largest product here, 10^325, takes 1080 of the 1536
  // bits.
  constexpr void MulSmall(uint64_t m) {
    u128 carry = 0;
    for (int i = 0; i < n; i++) {
      u128 t = static_cast<u128>(w[i]) * m + carry;
      w[i] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    if (carry != 0) w[n++] = static_cast<uint64_t>(carry);
  }
  constexpr void DivSmall(uint64_t d) {
    u128 rem = 0;
    for (int i = n - 1; i >= 0; i--) {
      // rem < d, so cur / d fits in 64 bits.
      u128 cur = (rem << 64) | w[i];
      w[i] = static_cast<uint64_t>(cur / d);
      rem = cur % d;
    }
    while (n > 0 && w[n - 1] == 0) n--;
  }
  // Example: 5 is 101 in binary, so 61 leading zeros give 3. Zero returns early because
  // __builtin_clzll(0) is undefined.
  constexpr int BitLen() const {
    if (n == 0) return 0;
    return 64 * (n - 1) + (64 - __builtin_clzll(w[n - 1]));
  }
  constexpr bool Bit(int i) const { return ((w[i / 64] >> (i % 64)) & 1) != 0; }

  // The top `bits` bits (at most 128) as a number; *exact tells whether all lower bits are 0.
  constexpr u128 Top(int bits, bool* exact) const {
    int len = BitLen();
    u128 r = 0;
    for (int i = 0; i < bits; i++) {
      // Goes negative when the number is shorter than `bits`; zeros then fill the low end, so 5
      // becomes 5 << 125 at 128 bits.
      int src = len - 1 - i;
      r = (r << 1) | ((src >= 0 && Bit(src)) ? 1 : 0);
    }
    bool ex = true;
    for (int i = 0; i < len - bits && ex; i++) {
      if (Bit(i)) ex = false;
    }
    *exact = ex;
    return r;
  }
};

constexpr Big PowerOfTwo(int k) {
  Big b;
  b.n = k / 64 + 1;
  b.w[k / 64] = uint64_t{1} << (k % 64);
  return b;
}

// The dividend for negative powers: large enough that floor(2^kShift / 10^292) and
// floor(2^kShift / 5^348) keep well over 128 significant bits.
constexpr int kShift = 1400;

constexpr Pow5Table MakePow5() {
  Pow5Table t{};
  Big b = PowerOfTwo(0);
  for (int q = 0; q <= kPow5MaxExp; q++) {  // 5^q exactly, truncated
    bool exact = false;
    u128 top = b.Top(128, &exact);
    t.v[q - kPow5MinExp][0] = static_cast<uint64_t>(top);
    t.v[q - kPow5MinExp][1] = static_cast<uint64_t>(top >> 64);
    // Runs after the store, so entry q holds 5^q and not 5^(q+1).
    b.MulSmall(5);
  }
  Big d = PowerOfTwo(kShift);
  // Repeated floor division by 5 equals one floor division by 5^-q, so no error builds up. Top
  // drops the 2^kShift scale: q = -1 gives 0xCC...CC in both words.
  for (int q = -1; q >= kPow5MinExp; q--) {  // floor(2^kShift / 5^-q), truncated
    d.DivSmall(5);
    bool exact = false;
    u128 top = d.Top(128, &exact);
    t.v[q - kPow5MinExp][0] = static_cast<uint64_t>(top);
    t.v[q - kPow5MinExp][1] = static_cast<uint64_t>(top >> 64);
  }
  return t;
}

constexpr Pow10F64Table MakePow10F64() {
  Pow10F64Table t{};
  Big b = PowerOfTwo(0);
  for (int e = 0; e <= 324; e++) {  // 10^e, rounded up unless exact
    bool exact = false;
    u128 top = b.Top(128, &exact);
    if (!exact) top += 1;
    // High word first, the reverse of MakePow5.
    t.v[e - kPow10F64Min][0] = static_cast<uint64_t>(top >> 64);
    t.v[e - kPow10F64Min][1] = static_cast<uint64_t>(top);
    b.MulSmall(10);
  }
  Big d = PowerOfTwo(kShift);
  for (int e = -1; e >= kPow10F64Min; e--) {  // never exact: rounded up
    d.DivSmall(10);
    bool exact = false;
    // The remainders DivSmall discards are invisible to `exact`, so the 1 is added
    // unconditionally: 10^-1 ends in ...CD where truncation gives ...CC.
    u128 top = d.Top(128, &exact) + 1;
    t.v[e - kPow10F64Min][0] = static_cast<uint64_t>(top >> 64);
    t.v[e - kPow10F64Min][1] = static_cast<uint64_t>(top);
  }
  return t;
}

constexpr Pow10F32Table MakePow10F32() {
  Pow10F32Table t{};
  Big b = PowerOfTwo(0);
  for (int e = 0; e <= 45; e++) {
    bool exact = false;
    u128 top = b.Top(64, &exact);
    if (!exact) top += 1;
    t.v[e - kPow10F32Min] = static_cast<uint64_t>(top);
    b.MulSmall(10);
  }
  // 10^31 has 103 bits, so a 600-bit shift leaves nearly 500, ample for 64-bit entries.
  Big d = PowerOfTwo(600);
  for (int e = -1; e >= kPow10F32Min; e--) {
    d.DivSmall(10);
    bool exact = false;
    u128 top = d.Top(64, &exact) + 1;
    t.v[e - kPow10F32Min] = static_cast<uint64_t>(top);
  }
  return t;
}

constexpr DigitPairTable MakeDigitPairs() {
  DigitPairTable t{};
  for (int i = 0; i < 100; i++) {
    // For i = 42, v[84] is '4' and v[85] is '2'.
    t.v[2 * i] = static_cast<char>('0' + i / 10);
    t.v[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}

}  // namespace

// constinit makes the build fail if a table cannot be computed at compile time, so other static
// initializers can read these tables. The extern declarations in tables.h give the const objects
// external linkage.
constinit const Pow5Table kPow5Table = MakePow5();
constinit const Pow10F64Table kPow10F64Table = MakePow10F64();
constinit const Pow10F32Table kPow10F32Table = MakePow10F32();
constinit const DigitPairTable kDigitPairs = MakeDigitPairs();

}  // namespace brisa::internal::native::impl
