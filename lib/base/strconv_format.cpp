// Formatting half of the Go-compatible strconv: integers, floats, booleans.
// Decimal digits come from std::to_chars (shortest round-trip or correctly
// rounded to a digit count); the layout follows Go's ftoa.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/base/panic.h"
#include "lib/base/strconv.h"

namespace base {

// Base is checked first because std::to_chars has undefined behaviour outside 2..36. The longest
// output is 64 binary digits; to_chars writes no terminator, so res.ptr marks the end of the text.
void AppendUint(std::string& out, uint64_t i, int base) {
  if (base < 2 || base > 36) ThrowPanic("strconv: illegal AppendInt/FormatInt base");
  char buf[65];
  auto res = std::to_chars(buf, buf + sizeof buf, i, base);
  out.append(buf, res.ptr);
}

void AppendInt(std::string& out, int64_t i, int base) {
  if (base < 2 || base > 36) ThrowPanic("strconv: illegal AppendInt/FormatInt base");
  // INT64_MIN in base 2 needs a minus sign and 64 digits, 65 characters in all.
  char buf[66];
  auto res = std::to_chars(buf, buf + sizeof buf, i, base);
  out.append(buf, res.ptr);
}

std::string FormatUint(uint64_t i, int base) {
  std::string out;
  AppendUint(out, i, base);
  return out;
}

std::string FormatInt(int64_t i, int base) {
  std::string out;
  AppendInt(out, i, base);
  return out;
}

std::string Itoa(int64_t i) { return FormatInt(i, 10); }

std::string FormatBool(bool b) { return b ? "true" : "false"; }

namespace {

// A decimal mantissa: value = 0.d[0]d[1]... * 10^dp, without trailing zeros;
// zero has no digits.
struct Digits {
  // Significant digits as ASCII characters, most significant first.
  std::string d;
  // Decimal point position relative to the start of d: 1234.5 is d "12345" with dp 4, and 0.05 is
  // d "5" with dp -1.
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Reads to_chars' scientific output "d.ddde+XX" into a Digits.
Digits FromScientific(const char* first, const char* last) {
  Digits out;
  const char* e = std::find(first, last, 'e');
  for (const char* p = first; p < e; ++p) {
    if (*p != '.') out.d.push_back(*p);
  }
  int exp = 0;
  // from_chars accepts a leading '-' but not a '+', so the plus is stepped over.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), last, exp);
  // Scientific form has one digit before the point and Digits has none, hence the extra 1:
  // "1.50e+02" becomes d "15" with dp 3.
  out.dp = exp + 1;
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  // Zero arrives as the digit "0" and is trimmed to nothing; dp is reset so that zero has a single
  // representation.
  if (out.d.empty()) out.dp = 0;
  return out;
}

// The shortest digits that read back as v (v >= 0, finite).
template <class F>
Digits ShortestDigits(F v) {
  char buf[64];
  // The overload for F matters: a float gets the digits that identify it among floats, usually
  // fewer than the same value needs as a double.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return FromScientific(buf, res.ptr);
}

// v correctly rounded to n >= 1 significant digits (ties to even).
template <class F>
Digits FixedDigits(F v, int n) {
  // The 32 spare bytes hold the point and the exponent beside the n digits.
  std::string buf(static_cast<size_t>(n) + 32, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific,
                           n - 1);
  return FromScientific(buf.data(), res.ptr);
}

// %e: -d.dddde+dd
void FmtE(std::string& out, bool neg, const Digits& d, int prec, char fmt) {
  if (neg) out.push_back('-');
  out.push_back(d.nd() != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    // Digits 1 to m-1 come from d and the rest up to prec are zeros, which restores what
    // FromScientific trimmed. With d "15" and prec 3 the result is "1.500".
    int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      out.append(d.d, static_cast<size_t>(i), static_cast<size_t>(m - i));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  // One digit stands before the point, so the exponent is dp - 1. Zero has dp 0 and would
  // otherwise print e-01.
  int exp = d.nd() == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  // The exponent has at least two digits, as in e+05; a double never needs more than three.
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

// %f: -ddddd.ddddd
void FmtF(std::string& out, bool neg, const Digits& d, int prec) {
  if (neg) out.push_back('-');
  if (d.dp > 0) {
    // When the digits run out before the point, zeros fill the integer part: d "15" with dp 3
    // prints 150.
    int m = std::min(d.nd(), d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // j is the index in d of the i-th decimal. For 0.05 (d "5", dp -1) i = 1 gives j = -1 and
      // prints '0', then i = 2 gives j = 0 and prints '5'.
      int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < d.nd() ? d.d[static_cast<size_t>(j)] : '0');
    }
  }
}

// %b: -ddddp+ddd
void FmtB(std::string& out, bool neg, uint64_t mant, int exp, int mantbits) {
  if (neg) out.push_back('-');
  AppendUint(out, mant, 10);
  out.push_back('p');
  // The mantissa is printed as an integer, so the exponent drops by its fraction bits: 1.0 gives 0
  // - 52 = -52. AppendInt writes a minus itself; only the plus is added here.
  exp -= mantbits;
  if (exp >= 0) out.push_back('+');
  AppendInt(out, exp, 10);
}

// %x: -0x1.yyyyp+dd or -0x0p+00
void FmtX(std::string& out, int prec, char fmt, bool neg, uint64_t mant, int exp, int mantbits) {
  // Zero arrives with the denormal exponent and would otherwise print as p-1022.
  if (mant == 0) exp = 0;
  // Shift so that the leading 1 (if any) is at bit 60.
  mant <<= 60 - mantbits;
  // Only denormals loop here, since a normal value already has its implicit bit at bit 60. The
  // zero test keeps the loop finite.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // The 60 fraction bits are 15 hex digits, so a precision of 15 or more loses nothing and needs
  // no rounding.
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec * 4);
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even. extra holds the dropped bits scaled so that 2^59 is exactly half;
    // or-ing in the lowest kept bit tips a tie upwards only when that bit is 1. For 1.5 with prec
    // 0, mant is 1 and extra is 2^59, so mant becomes 2, and the carry step below turns that into
    // 0x1p+01.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if ((mant & (uint64_t{1} << 61)) != 0) {  // wrapped around
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;  // drop the leading digit
  // With a negative prec, digits are written until no set bits remain, so 1.0 has no point at all:
  // 0x1p+00.
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    while (mant != 0) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else if (exp < 1000) {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 1000));
    out.push_back(static_cast<char>('0' + exp / 100 % 10));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

void FormatDigits(std::string& out, bool shortest, bool neg, const Digits& d, int prec, char fmt) {
  switch (fmt) {
    case 'e':
    case 'E':
      FmtE(out, neg, d, prec, fmt);
      return;
    case 'f':
      FmtF(out, neg, d, prec);
      return;
    case 'g':
    case 'G': {
      int eprec = prec;
      if (eprec > d.nd() && d.nd() >= d.dp) eprec = d.nd();
      // %e is used when the exponent is below -4 or at least the precision;
      // the shortest form decides as if the precision were 6.
      if (shortest) eprec = 6;
      const int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        // Precision counts significant digits here; capping it at nd avoids trailing zeros, and
        // FmtE gets one less because it counts decimals only.
        if (prec > d.nd()) prec = d.nd();
        FmtE(out, neg, d, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
        return;
      }
      // 1.5 with prec 6 has nd 2 and dp 1, which leaves one decimal. For 100 (nd 1, dp 3) the
      // difference is negative and is clamped to 0.
      if (prec > d.dp) prec = d.nd();
      FmtF(out, neg, d, std::max(prec - d.dp, 0));
      return;
    }
  }
  out.push_back('%');
  out.push_back(fmt);
}

template <class F>
void FormatFinite(std::string& out, F v, char fmt, int prec) {
  // signbit also sees the sign of -0, which a comparison with zero would miss. The digits are then
  // made from the absolute value, so the sign is written just once.
  const bool neg = std::signbit(v);
  const F a = std::fabs(v);
  if (fmt == 'f' && prec >= 0) {
    // Correctly rounded with prec decimals, exactly Go's %f layout.
    std::string buf(static_cast<size_t>(prec) + 330, '\0');
    // The largest double has 309 digits before the point, which the 330 bytes beyond prec cover
    // along with the point.
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
    if (neg) out.push_back('-');
    out.append(buf.data(), res.ptr);
    return;
  }
  Digits d;
  const bool shortest = prec < 0;
  // The digits come first and prec is then derived from them, so that the layout prints each digit
  // without padding. For 1234.5 (nd 5, dp 4) 'e' gets 4 decimals and 'f' gets 1. The max with 0
  // covers zero, which has no digits, and integers ending in zeros.
  if (shortest) {
    d = ShortestDigits(a);
    switch (fmt) {
      case 'e':
      case 'E':
        prec = std::max(d.nd() - 1, 0);
        break;
      case 'f':
        prec = std::max(d.nd() - d.dp, 0);
        break;
      case 'g':
      case 'G':
        prec = d.nd();
        break;
    }
  } else {
    int digits = 1;  // an unknown fmt still needs some digits
    switch (fmt) {
      case 'e':
      case 'E':
        // 'e' counts decimals, so the digit before the point is added; 'g' counts significant
        // digits and needs at least one.
        digits = prec + 1;
        break;
      case 'g':
      case 'G':
        if (prec == 0) prec = 1;
        digits = prec;
        break;
    }
    d = a == 0 ? Digits{} : FixedDigits(a, digits);
  }
  FormatDigits(out, shortest, neg, d, prec, fmt);
}

}  // namespace

void AppendFloat(std::string& out, double f, char fmt, int prec, int bitSize) {
  const bool f32 = bitSize == 32;
  // Narrowing precedes the NaN and infinity tests so that they judge the rounded value.
  if (f32) f = static_cast<float>(f);
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-Inf" : "+Inf";
    return;
  }
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    // Mantissa with its implicit bit and the unbiased exponent, as Go's ftoa.
    const int mantbits = f32 ? 23 : 52;
    const int expbits = f32 ? 8 : 11;
    const int bias = f32 ? -127 : -1023;
    const uint64_t bits = f32 ? std::bit_cast<uint32_t>(static_cast<float>(f))
                              : std::bit_cast<uint64_t>(f);
    const bool neg = (bits >> (expbits + mantbits)) != 0;
    int exp = static_cast<int>((bits >> mantbits) & ((uint64_t{1} << expbits) - 1));
    uint64_t mant = bits & ((uint64_t{1} << mantbits) - 1);
    if (exp == 0) {
      // A zero exponent field has the same scale as field 1 but no implicit bit, so the exponent
      // is raised and the mantissa left alone.
      ++exp;  // denormal
    } else {
      mant |= uint64_t{1} << mantbits;
    }
    exp += bias;
    if (fmt == 'b') {
      FmtB(out, neg, mant, exp, mantbits);
    } else {
      FmtX(out, prec, fmt, neg, mant, exp, mantbits);
    }
    return;
  }
  // The float instantiation is needed for shortest output: 0.1f prints as 0.1, while the same
  // value treated as a double would give 0.10000000149011612.
  if (f32) {
    FormatFinite(out, static_cast<float>(f), fmt, prec);
  } else {
    FormatFinite(out, f, fmt, prec);
  }
}

std::string FormatFloat(double f, char fmt, int prec, int bitSize) {
  std::string out;
  AppendFloat(out, f, fmt, prec, bitSize);
  return out;
}

}  // namespace base
