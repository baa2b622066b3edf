// The number kernels (vnumber, vsigned, vunsigned, f64toa, f32toa, i64toa, u64toa), written
// once over a vector-operations type S and instantiated by each kernel set. Pure functions:
// no allocation, no state, no pointer kept.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "lib/brisa/internal/native/impl/tables.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::native::impl {

template <class S>
struct Number {
  using u8 = uint8_t;
  using u128 = unsigned __int128;

  static bool IsDigit(u8 c) { return c >= '0' && c <= '9'; }

  // Whether the eight bytes at p are all digits, and their value.
  static bool EightDigits(const u8* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return ((x & 0xf0f0f0f0f0f0f0f0ull) | (((x + 0x0606060606060606ull) & 0xf0f0f0f0f0f0f0f0ull) >> 4)) ==
           0x3333333333333333ull;
  }
  static uint64_t ParseEight(const u8* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    x -= 0x3030303030303030ull;
    x = (x * 10 + (x >> 8)) & 0x00ff00ff00ff00ffull;
    x = (x * 100 + (x >> 16)) & 0x0000ffff0000ffffull;
    return (x * 10000 + (x >> 32)) & 0xffffffffull;
  }

  static double Inf(bool neg) { return neg ? -__builtin_inf() : __builtin_inf(); }
  static double Bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  }

  // --- reading -------------------------------------------------------------------------------

  // Eisel-Lemire: m x 10^e (m > 0) correctly rounded, or false when it cannot decide.
  static bool EiselLemire(uint64_t m, int64_t e, bool neg, double* out) {
    if (e < kPow5MinExp || e > kPow5MaxExp) return false;
    int clz = __builtin_clzll(m);
    m <<= clz;
    uint64_t ret_exp2 = static_cast<uint64_t>(((217706 * e) >> 16) + 64 + 1023) - static_cast<uint64_t>(clz);
    const uint64_t* pow = kPow5Table.v[e - kPow5MinExp];
    u128 x = static_cast<u128>(m) * pow[1];
    uint64_t x_hi = static_cast<uint64_t>(x >> 64), x_lo = static_cast<uint64_t>(x);
    if ((x_hi & 0x1ff) == 0x1ff && x_lo + m < m) {
      u128 y = static_cast<u128>(m) * pow[0];
      uint64_t y_hi = static_cast<uint64_t>(y >> 64), y_lo = static_cast<uint64_t>(y);
      uint64_t merged_hi = x_hi, merged_lo = x_lo + y_hi;
      if (merged_lo < x_lo) merged_hi++;
      if ((merged_hi & 0x1ff) == 0x1ff && merged_lo + 1 == 0 && y_lo + m < m) return false;
      x_hi = merged_hi;
      x_lo = merged_lo;
    }
    uint64_t msb = x_hi >> 63;
    uint64_t mant = x_hi >> (msb + 9);
    ret_exp2 -= 1 ^ msb;
    if (x_lo == 0 && (x_hi & 0x1ff) == 0 && (mant & 3) == 1) return false;
    mant += mant & 1;
    mant >>= 1;
    if ((mant >> 53) > 0) {
      mant >>= 1;
      ret_exp2 += 1;
    }
    if (ret_exp2 - 1 >= 0x7ff - 1) return false;
    uint64_t bits = (ret_exp2 << 52) | (mant & 0x000fffffffffffffull);
    if (neg) bits |= 0x8000000000000000ull;
    *out = Bits(bits);
    return true;
  }

  // Exact conversion of the number text s[start, end) whose exponent saturates at 10000: the
  // significant digits (at most `cap`, then a sticky digit) and the point position are laid
  // out as plain decimal text and converted, correctly rounded, by std::from_chars.
  static double Exact(const u8* s, int64_t start, int64_t end, bool neg, int64_t cap) {
    char text[types::MaxDigitNums + 40];
    int64_t nd = 0;           // digits stored
    int64_t point = 0;        // decimal point position relative to the stored digits
    bool dropped = false;     // a non-zero digit was dropped
    bool seen_point = false;
    int64_t i = start;
    if (s[i] == '-') i++;
    for (; i < end; i++) {
      u8 c = s[i];
      if (c == '.') {
        seen_point = true;
        continue;
      }
      if (!IsDigit(c)) break;
      if (nd == 0 && c == '0') {
        if (seen_point) point--;
        continue;
      }
      if (nd < cap) {
        text[nd++] = static_cast<char>(c);
      } else if (c != '0') {
        dropped = true;
      }
      if (!seen_point) point++;
    }
    if (i < end) {  // exponent
      i++;
      bool eneg = false;
      if (s[i] == '+' || s[i] == '-') {
        eneg = s[i] == '-';
        i++;
      }
      int64_t x = 0;
      for (; i < end; i++) {
        if (x < 10000) x = x * 10 + (s[i] - '0');
      }
      point += eneg ? -x : x;
    }
    if (nd == 0) return neg ? -0.0 : 0.0;
    if (point > 310) return Inf(neg);
    if (point < -330) return neg ? -0.0 : 0.0;
    if (dropped) text[nd++] = '1';
    // value = 0.D x 10^point = D x 10^(point - nd)
    int64_t exp10 = point - nd;
    char* p = text + nd;
    *p++ = 'e';
    if (exp10 < 0) {
      *p++ = '-';
      exp10 = -exp10;
    }
    char digits[8];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + exp10 % 10);
      exp10 /= 10;
    } while (exp10 > 0);
    while (k > 0) *p++ = digits[--k];
    double d = 0;
    std::from_chars_result r = std::from_chars(text, p, d);
    if (r.ec == std::errc::result_out_of_range) d = point > 0 ? __builtin_inf() : 0.0;
    return neg ? -d : d;
  }

  // Parses the number at i into v (whose Vt, Dv, Iv and Ep the caller has set) and returns the
  // position after it, or the position of the failure.
  static int64_t Parse(const u8* s, int64_t n, int64_t i, types::JsonState* v) {
    const int64_t start = i;
    if (i >= n) {
      v->Vt = -static_cast<int64_t>(types::ERR_EOF);
      return n;
    }
    bool neg = false;
    if (s[i] == '-') {
      neg = true;
      if (++i >= n) {
        v->Vt = -static_cast<int64_t>(types::ERR_EOF);
        return n;
      }
    }
    if (!IsDigit(s[i])) {
      v->Vt = -static_cast<int64_t>(types::ERR_INVALID_CHAR);
      return i;
    }
    if (s[i] == '0' && (i + 1 >= n || (s[i + 1] != '.' && s[i + 1] != 'e' && s[i + 1] != 'E'))) {
      v->Vt = types::V_INTEGER;
      v->Iv = 0;
      v->Dv = 0.0;
      return i + 1;
    }
    uint64_t m = 0;
    int64_t e = 0;
    int nd = 0;
    bool truncated = false, is_double = false;
    // The integer part starts with a non-zero digit here (a lone '0' before '.', 'e' or 'E'
    // adds nothing), so every digit is significant.
    if (s[i] == '0') {
      i++;
    } else {
      while (nd <= 11 && n - i >= 8 && EightDigits(s + i)) {
        m = m * 100000000 + ParseEight(s + i);
        nd += 8;
        i += 8;
      }
      for (; i < n && IsDigit(s[i]); i++) {
        if (nd < 19) {
          m = m * 10 + static_cast<uint64_t>(s[i] - '0');
          nd++;
        } else {
          e++;
          truncated = true;
        }
      }
    }
    if (i < n && s[i] == '.') {
      is_double = true;
      if (++i >= n) {
        v->Vt = -static_cast<int64_t>(types::ERR_EOF);
        return n;
      }
      if (!IsDigit(s[i])) {
        v->Vt = -static_cast<int64_t>(types::ERR_INVALID_CHAR);
        return i;
      }
      if (m == 0) {
        for (; i < n && s[i] == '0'; i++) e--;
      }
      while (nd <= 11 && n - i >= 8 && EightDigits(s + i)) {
        m = m * 100000000 + ParseEight(s + i);
        nd += 8;
        e -= 8;
        i += 8;
      }
      for (; i < n && IsDigit(s[i]); i++) {
        if (nd < 19) {
          m = m * 10 + (s[i] - '0');
          nd++;
          e--;
        } else {
          truncated = true;
        }
      }
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      is_double = true;
      i++;
      bool eneg = false;
      if (i < n && (s[i] == '+' || s[i] == '-')) {
        eneg = s[i] == '-';
        i++;
      }
      if (i >= n) {
        v->Vt = -static_cast<int64_t>(types::ERR_EOF);
        return n;
      }
      if (!IsDigit(s[i])) {
        v->Vt = -static_cast<int64_t>(types::ERR_INVALID_CHAR);
        return i;
      }
      int64_t x = 0;
      for (; i < n && IsDigit(s[i]); i++) {
        if (x < 10000) x = x * 10 + (s[i] - '0');
      }
      e += eneg ? -x : x;
    }
    const int64_t end = i;

    if (!is_double && e == 0 &&
        (m <= 0x7fffffffffffffffull || (neg && m == 0x8000000000000000ull))) {
      v->Vt = types::V_INTEGER;
      v->Iv = neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
      double d = static_cast<double>(m);
      v->Dv = neg ? -d : d;
      return end;
    }
    // An integer past the signed range that fits 64 bits unsigned (19 digits, or 20 with the
    // last one dropped above: CRC-64 values, for one) converts exactly rounded in one step.
    uint64_t whole = m;
    if (!is_double && (e == 0 || (e == 1 && !__builtin_mul_overflow(m, uint64_t{10}, &whole) &&
                                  !__builtin_add_overflow(whole, uint64_t(s[end - 1] - '0'),
                                                          &whole)))) {
      const double d = static_cast<double>(whole);
      v->Vt = types::V_DOUBLE;
      v->Dv = neg ? -d : d;
      return end;
    }

    double d;
    if (!ToDouble(m, e, neg, truncated, &d)) {
      int64_t cap = types::MaxDigitNums;
      if (v->Dbuf != nullptr && v->Dcap > 0 && v->Dcap < cap) cap = v->Dcap;
      d = Exact(s, start, end, neg, cap);
    }
    v->Dv = d;
    if (__builtin_isinf(d)) {
      v->Vt = -static_cast<int64_t>(types::ERR_FLOAT_INFINITY);
      return end;
    }
    v->Vt = types::V_DOUBLE;
    return end;
  }

  // The exact and Eisel-Lemire stages; false sends the number to Exact.
  static bool ToDouble(uint64_t m, int64_t e, bool neg, bool truncated, double* out) {
    if (m < (uint64_t{1} << 53)) {
      double v = static_cast<double>(m);
      if (neg) v = -v;
      if (e == 0 || m == 0) {
        *out = v;
        return true;
      }
      if (e >= 1 && e <= 37) {
        int64_t k = e;
        if (k > 22) {
          v *= kExactPow10[k - 22];
          k = 22;
        }
        if (v >= -1e15 && v <= 1e15) {
          *out = v * kExactPow10[k];
          return true;
        }
      } else if (e >= -22 && e <= -1) {
        *out = v / kExactPow10[-e];
        return true;
      }
    }
    double d;
    if (!EiselLemire(m, e, neg, &d)) return false;
    if (truncated) {
      double d1;
      if (!EiselLemire(m + 1, e, neg, &d1) || d1 != d) return false;
    }
    *out = d;
    return true;
  }

  static void Vnumber(const types::TextRef* sr, int64_t* pp, types::JsonState* v) {
    int64_t i = *pp;
    v->Vt = types::V_INTEGER;
    v->Dv = 0;
    v->Iv = 0;
    v->Ep = i;
    *pp = Parse(reinterpret_cast<const u8*>(sr->buf), sr->len, i, v);
  }

  // The shared steps of vsigned and vunsigned up to the first digit. Returns false when done.
  static bool IntegerStart(const u8* s, int64_t n, int64_t* pp, types::JsonState* v, bool is_signed,
                           int64_t* i, bool* neg) {
    v->Vt = types::V_INTEGER;
    v->Dv = 0;
    v->Iv = 0;
    v->Ep = *i;
    if (*i >= n) {
      *pp = n;
      v->Vt = -static_cast<int64_t>(types::ERR_EOF);
      return false;
    }
    if (s[*i] == '-') {
      if (!is_signed) {
        *pp = *i;
        v->Vt = -static_cast<int64_t>(types::ERR_INVALID_NUMBER_FMT);
        return false;
      }
      *neg = true;
      if (++*i >= n) {
        *pp = n;
        v->Vt = -static_cast<int64_t>(types::ERR_EOF);
        return false;
      }
    }
    if (!IsDigit(s[*i])) {
      *pp = *i;
      v->Vt = -static_cast<int64_t>(types::ERR_INVALID_CHAR);
      return false;
    }
    u8 next = *i + 1 < n ? s[*i + 1] : 0;
    if (s[*i] == '0' && next != '.' && next != 'e' && next != 'E') {
      *pp = *i + 1;
      return false;
    }
    return true;
  }

  // What follows the digits of an integer at i.
  static void IntegerEnd(const u8* s, int64_t n, int64_t i, int64_t* pp, types::JsonState* v,
                         int64_t value) {
    if (i < n && (s[i] == '.' || s[i] == 'e' || s[i] == 'E')) {
      *pp = i;
      v->Vt = -static_cast<int64_t>(types::ERR_INVALID_NUMBER_FMT);
      return;
    }
    *pp = i;
    v->Iv = value;
  }

  static void Overflow(int64_t* pp, int64_t pos, types::JsonState* v) {
    *pp = pos;
    v->Vt = -static_cast<int64_t>(types::ERR_INTEGER_OVERFLOW);
  }

  static void Vsigned(const types::TextRef* sr, int64_t* pp, types::JsonState* v) {
    const u8* s = reinterpret_cast<const u8*>(sr->buf);
    int64_t n = sr->len, i = *pp;
    bool neg = false;
    if (!IntegerStart(s, n, pp, v, true, &i, &neg)) return;
    int64_t x = 0;
    for (; i < n && IsDigit(s[i]); i++) {
      int64_t d = s[i] - '0';
      if (__builtin_mul_overflow(x, int64_t{10}, &x)) return Overflow(pp, i - 1, v);
      bool over = neg ? __builtin_sub_overflow(x, d, &x) : __builtin_add_overflow(x, d, &x);
      if (over) return Overflow(pp, i, v);
    }
    IntegerEnd(s, n, i, pp, v, x);
  }

  static void Vunsigned(const types::TextRef* sr, int64_t* pp, types::JsonState* v) {
    const u8* s = reinterpret_cast<const u8*>(sr->buf);
    int64_t n = sr->len, i = *pp;
    bool neg = false;
    if (!IntegerStart(s, n, pp, v, false, &i, &neg)) return;
    uint64_t x = 0;
    for (; i < n && IsDigit(s[i]); i++) {
      uint64_t d = s[i] - '0';
      if (__builtin_mul_overflow(x, uint64_t{10}, &x)) return Overflow(pp, i - 1, v);
      if (__builtin_add_overflow(x, d, &x)) return Overflow(pp, i, v);
    }
    IntegerEnd(s, n, i, pp, v, static_cast<int64_t>(x));
  }

  // --- writing -------------------------------------------------------------------------------

  static int DecimalLength(uint64_t v) {
    int n = 1;
    while (v >= 10000) {
      v /= 10000;
      n += 4;
    }
    while (v >= 10) {
      v /= 10;
      n++;
    }
    return n;
  }

  // Writes the digits of v (len of them) at out.
  static void WriteDigits(char* out, uint64_t v, int len) {
    char* p = out + len;
    while (v >= 100) {
      uint64_t q = v / 100;
      int r = static_cast<int>(v - q * 100);
      p -= 2;
      p[0] = kDigitPairs.v[2 * r];
      p[1] = kDigitPairs.v[2 * r + 1];
      v = q;
    }
    if (v >= 10) {
      p -= 2;
      p[0] = kDigitPairs.v[2 * v];
      p[1] = kDigitPairs.v[2 * v + 1];
    } else {
      *--p = static_cast<char>('0' + v);
    }
  }

  // The integer writers split a value into groups of 8 and 4 digits whose halves are
  // independent, so the divisions (multiplications by constants) overlap instead of chaining.
  // Exactly two digits of v < 100.
  static void Digits2(char* p, uint32_t v) { std::memcpy(p, &kDigitPairs.v[2 * v], 2); }
  // Exactly four digits of v < 10^4.
  static void Digits4(char* p, uint32_t v) {
    const uint32_t hi = v / 100;
    Digits2(p, hi);
    Digits2(p + 2, v - hi * 100);
  }
  // Exactly eight digits of v < 10^8.
  static void Digits8(char* p, uint32_t v) {
    const uint32_t hi = v / 10000;
    Digits4(p, hi);
    Digits4(p + 4, v - hi * 10000);
  }
  // The digits of v < 10^4 without leading zeros; returns their count.
  static int UpTo4(char* p, uint32_t v) {
    if (v < 10) {
      p[0] = static_cast<char>('0' + v);
      return 1;
    }
    if (v < 100) {
      Digits2(p, v);
      return 2;
    }
    if (v < 1000) {
      const uint32_t hi = v / 100;
      p[0] = static_cast<char>('0' + hi);
      Digits2(p + 1, v - hi * 100);
      return 3;
    }
    Digits4(p, v);
    return 4;
  }
  // The leading groups below are written whole: the digits of v >= 1 without its leading zeros
  // come first and the rest of the group's width is filler that the group written right after
  // them overwrites. No branch depends on the digits. (Little-endian: the first digit is the
  // lowest byte of the group's word.)
  static_assert(std::endian::native == std::endian::little);
  static constexpr uint64_t kZeros = 0x3030303030303030;
  // 1 <= v < 10^4: four bytes at p, returns the digit count.
  static int Lead4(char* p, uint32_t v) {
    uint32_t w;
    Digits4(reinterpret_cast<char*>(&w), v);
    const int z = __builtin_ctz(w ^ static_cast<uint32_t>(kZeros)) / 8;
    w >>= 8 * z;
    std::memcpy(p, &w, 4);
    return 4 - z;
  }
  // 1 <= v < 10^8: eight bytes at p, returns the digit count.
  static int Lead8(char* p, uint32_t v) {
    uint64_t w;
    Digits8(reinterpret_cast<char*>(&w), v);
    const int z = __builtin_ctzll(w ^ kZeros) / 8;
    w >>= 8 * z;
    std::memcpy(p, &w, 8);
    return 8 - z;
  }

  static int64_t U64toa(char* out, uint64_t v) {
    constexpr uint64_t k4 = 10000, k8 = k4 * k4, k16 = k8 * k8;
    if (v < k4) return UpTo4(out, static_cast<uint32_t>(v));
    if (v < k8) {
      const uint32_t hi = static_cast<uint32_t>(v / k4);
      const int n = Lead4(out, hi);
      Digits4(out + n, static_cast<uint32_t>(v - hi * k4));
      return n + 4;
    }
    if (v < k16) {
      const uint64_t hi = v / k8;
      const int n = Lead8(out, static_cast<uint32_t>(hi));
      Digits8(out + n, static_cast<uint32_t>(v - hi * k8));
      return n + 8;
    }
    const uint64_t top = v / k16, rest = v - top * k16;  // 1 <= top < 1845
    const uint64_t mid = rest / k8;
    const int n = Lead4(out, static_cast<uint32_t>(top));
    Digits8(out + n, static_cast<uint32_t>(mid));
    Digits8(out + n + 8, static_cast<uint32_t>(rest - mid * k8));
    return n + 16;
  }

  static int64_t I64toa(char* out, int64_t v) {
    if (v >= 0) return U64toa(out, static_cast<uint64_t>(v));
    out[0] = '-';
    return 1 + U64toa(out + 1, 0 - static_cast<uint64_t>(v));
  }

  // Lays out the digits d (decimal exponent k: the value is d x 10^k) in the plain form when
  // -5 <= p <= 21 and the exponent form otherwise (p = digits + k). Returns the bytes written.
  static int64_t Layout(char* out, uint64_t d, int k) {
    while (d % 10 == 0) {
      d /= 10;
      k++;
    }
    char digits[24];
    int n = DecimalLength(d);
    WriteDigits(digits, d, n);
    int p = n + k;
    char* o = out;
    if (p >= -5 && p <= 21) {
      if (p <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -p; i++) *o++ = '0';
        std::memcpy(o, digits, static_cast<size_t>(n));
        o += n;
      } else if (p < n) {
        std::memcpy(o, digits, static_cast<size_t>(p));
        o += p;
        *o++ = '.';
        std::memcpy(o, digits + p, static_cast<size_t>(n - p));
        o += n - p;
      } else {
        std::memcpy(o, digits, static_cast<size_t>(n));
        o += n;
        for (int i = 0; i < p - n; i++) *o++ = '0';
      }
      return o - out;
    }
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    int x = p - 1;
    if (x >= 0) {
      *o++ = '+';
    } else {
      *o++ = '-';
      x = -x;
    }
    if (x >= 100) {
      *o++ = static_cast<char>('0' + x / 100);
      x %= 100;
      *o++ = kDigitPairs.v[2 * x];
      *o++ = kDigitPairs.v[2 * x + 1];
    } else if (x >= 10) {
      *o++ = kDigitPairs.v[2 * x];
      *o++ = kDigitPairs.v[2 * x + 1];
    } else {
      *o++ = static_cast<char>('0' + x);
    }
    return o - out;
  }

  static int FloorLog10Pow2(int q) { return (q * 1262611) >> 22; }
  static int FloorLog10ThreeQuartersPow2(int q) { return (q * 1262611 - 524031) >> 22; }
  static int FloorLog2Pow10(int k) { return (k * 1741647) >> 19; }

  static uint64_t RoundToOdd64(const uint64_t* g, uint64_t cp) {
    u128 lo = static_cast<u128>(g[1]) * cp;
    u128 hi = static_cast<u128>(g[0]) * cp;
    u128 y = hi + (lo >> 64);
    uint64_t y1 = static_cast<uint64_t>(y >> 64), y0 = static_cast<uint64_t>(y);
    return y1 | (y0 > 1 ? 1 : 0);
  }

  static uint64_t RoundToOdd32(uint64_t g, uint64_t cp) {
    u128 p = static_cast<u128>(g) * cp;
    uint32_t y1 = static_cast<uint32_t>(p >> 64), y0 = static_cast<uint32_t>(p >> 32);
    return y1 | (y0 > 1 ? 1 : 0);
  }

  // The shortest digits of c x 2^q (Schubfach) with their decimal exponent.
  template <class RoundToOdd>
  static void Shortest(uint64_t c, int q, bool irregular, RoundToOdd round, uint64_t* digits,
                       int* exp10) {
    int k = irregular ? FloorLog10ThreeQuartersPow2(q) : FloorLog10Pow2(q);
    int h = q + FloorLog2Pow10(-k) + 1;
    uint64_t cb = c << 2;
    uint64_t vb = round(-k, cb << h);
    uint64_t vbl = round(-k, (cb - 2 + (irregular ? 1 : 0)) << h);
    uint64_t vbr = round(-k, (cb + 2) << h);
    uint64_t lower = vbl + (c & 1), upper = vbr - (c & 1);
    uint64_t s = vb >> 2;
    if (s >= 10) {
      uint64_t sp = s / 10;
      bool up_inside = lower <= 40 * sp;
      bool wp_inside = 40 * sp + 40 <= upper;
      if (up_inside != wp_inside) {
        *digits = sp + (wp_inside ? 1 : 0);
        *exp10 = k + 1;
        return;
      }
    }
    bool u_inside = lower <= 4 * s;
    bool w_inside = 4 * s + 4 <= upper;
    if (u_inside != w_inside) {
      *digits = s + (w_inside ? 1 : 0);
    } else {
      uint64_t mid = 4 * s + 2;
      bool up = vb > mid || (vb == mid && (s & 1) != 0);
      *digits = s + (up ? 1 : 0);
    }
    *exp10 = k;
  }

  static int64_t F64toa(char* out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    uint64_t exp = (bits >> 52) & 0x7ff, frac = bits & ((uint64_t{1} << 52) - 1);
    if (exp == 0x7ff) return 0;
    char* o = out;
    if ((bits >> 63) != 0) *o++ = '-';
    if (exp == 0 && frac == 0) {
      *o++ = '0';
      return o - out;
    }
    if (exp >= 1023 && exp <= 1075) {  // 1 <= |v| < 2^53
      uint64_t c = frac | (uint64_t{1} << 52);
      int shift = static_cast<int>(1075 - exp);
      if ((c & ((uint64_t{1} << shift) - 1)) == 0) return (o - out) + U64toa(o, c >> shift);
    }
    uint64_t c;
    int q;
    if (exp == 0) {
      c = frac;
      q = -1074;
    } else {
      c = frac | (uint64_t{1} << 52);
      q = static_cast<int>(exp) - 1075;
    }
    uint64_t digits;
    int exp10;
    Shortest(c, q, frac == 0 && exp > 1,
             [](int e, uint64_t cp) { return RoundToOdd64(kPow10F64Table.v[e - kPow10F64Min], cp); },
             &digits, &exp10);
    return (o - out) + Layout(o, digits, exp10);
  }

  static int64_t F32toa(char* out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    uint32_t exp = (bits >> 23) & 0xff, frac = bits & ((uint32_t{1} << 23) - 1);
    if (exp == 0xff) return 0;
    char* o = out;
    if ((bits >> 31) != 0) *o++ = '-';
    if (exp == 0 && frac == 0) {
      *o++ = '0';
      return o - out;
    }
    if (exp >= 127 && exp <= 150) {  // 1 <= |v| < 2^24
      uint32_t c = frac | (uint32_t{1} << 23);
      int shift = static_cast<int>(150 - exp);
      if ((c & ((uint32_t{1} << shift) - 1)) == 0) return (o - out) + U64toa(o, c >> shift);
    }
    uint64_t c;
    int q;
    if (exp == 0) {
      c = frac;
      q = -149;
    } else {
      c = frac | (uint32_t{1} << 23);
      q = static_cast<int>(exp) - 150;
    }
    uint64_t digits;
    int exp10;
    Shortest(c, q, frac == 0 && exp > 1,
             [](int e, uint64_t cp) { return RoundToOdd32(kPow10F32Table.v[e - kPow10F32Min], cp); },
             &digits, &exp10);
    return (o - out) + Layout(o, digits, exp10);
  }
};

}  // namespace brisa::internal::native::impl
