// Parsing half of the Go-compatible strconv: integers, floats, booleans.
#include "lib/base/strconv.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace base {

const Error ErrSyntax = New("invalid syntax");
const Error ErrRange = New("value out of range");

std::string NumError::Message() const {
  std::string out = "strconv.";
  out += Func;
  out += ": parsing ";
  AppendQuote(out, Num);
  out += ": ";
  out += Err.Message();
  return out;
}

namespace {

constexpr int kIntSize = 64;  // Go's int on the 64-bit targets we build for

Error NumErr(std::string_view fn, std::string_view s, Error err) {
  return MakeError<NumError>(std::string(fn), std::string(s), std::move(err));
}
Error SyntaxError(std::string_view fn, std::string_view s) { return NumErr(fn, s, ErrSyntax); }
Error RangeError(std::string_view fn, std::string_view s) { return NumErr(fn, s, ErrRange); }

char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Go's underscoreOK: underscores only between digits (a base prefix counts as
// a digit), never at the start or the end.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The unsigned parse shared by ParseUint, ParseInt and Atoi; fn names the
// caller in the error.
Result<uint64_t> ParseUintAs(std::string_view fn, std::string_view s, int base, int bitSize) {
  if (s.empty()) return SyntaxError(fn, s);
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return NumErr(fn, s0, New("invalid base " + Itoa(base)));
  }
  if (bitSize == 0) {
    bitSize = kIntSize;
  } else if (bitSize < 0 || bitSize > 64) {
    return NumErr(fn, s0, New("invalid bit size " + Itoa(bitSize)));
  }

  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(base) + 1;
  const uint64_t maxVal = bitSize == 64 ? std::numeric_limits<uint64_t>::max()
                                        : (uint64_t{1} << bitSize) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return SyntaxError(fn, s0);
    }
    if (d >= base) return SyntaxError(fn, s0);
    if (n >= cutoff) return RangeError(fn, s0);  // n*base overflows
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    if (n1 < n || n1 > maxVal) return RangeError(fn, s0);
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return SyntaxError(fn, s0);
  return n;
}

Result<int64_t> ParseIntAs(std::string_view fn, std::string_view s, int base, int bitSize) {
  if (s.empty()) return SyntaxError(fn, s);
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  Result<uint64_t> un = ParseUintAs(fn, s, base, bitSize);
  if (!un.ok()) {
    const NumError* ne = As<NumError>(un.err());
    // Every error names the whole input, sign included.
    return NumErr(fn, s0, ne != nullptr ? ne->Err : un.err());
  }
  if (bitSize == 0) bitSize = kIntSize;
  const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (!neg && *un >= cutoff) return RangeError(fn, s0);
  if (neg && *un > cutoff) return RangeError(fn, s0);
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

// --- floats --------------------------------------------------------------------

constexpr std::string_view kParseFloat = "ParseFloat";

struct FloatInfo {
  int mantbits;
  int expbits;
  int bias;
};
constexpr FloatInfo kFloat32 = {23, 8, -127};
constexpr FloatInfo kFloat64 = {52, 11, -1023};

size_t CommonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = std::min(s.size(), prefix.size());
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != prefix[i]) return i;
  }
  return n;
}

// Go's special(): infinities (optionally signed) and NaN. Sets *n to the
// length consumed.
bool Special(std::string_view s, double* f, size_t* n) {
  if (s.empty()) return false;
  double sign = 1;
  size_t nsign = 0;
  switch (s[0]) {
    case '+':
    case '-':
      if (s[0] == '-') sign = -1;
      nsign = 1;
      s.remove_prefix(1);
      [[fallthrough]];
    case 'i':
    case 'I': {
      size_t k = CommonPrefixLenIgnoreCase(s, "infinity");
      if (k > 3 && k < 8) k = 3;  // only "inf" unless all of "infinity"
      if (k == 3 || k == 8) {
        *f = sign * std::numeric_limits<double>::infinity();
        *n = nsign + k;
        return true;
      }
      break;
    }
    case 'n':
    case 'N':
      if (CommonPrefixLenIgnoreCase(s, "nan") == 3) {
        *f = std::numeric_limits<double>::quiet_NaN();
        *n = 3;
        return true;
      }
      break;
  }
  return false;
}

// What Go's readFloat learns about the longest float prefix of s.
struct FloatSyntax {
  uint64_t mantissa = 0;
  int exp = 0;       // value = mantissa * base^exp (2^exp for hex)
  int dp = 0;        // decimal point position relative to the first significant digit
  // dp with the exponent's whole value (dp counts at most 10,000 of it, as Go does): whether a
  // decimal past the range is too large or too small, also when a long mantissa moves its point.
  int64_t point = 0;
  bool neg = false;
  bool trunc = false;  // mantissa dropped non-zero digits
  bool hex = false;
  bool zero = true;    // all digits zero
  size_t n = 0;        // bytes consumed
};

bool ReadFloat(std::string_view s, FloatSyntax* out) {
  FloatSyntax r;
  bool underscores = false;
  size_t i = 0;
  if (i >= s.size()) return false;
  if (s[i] == '+') {
    ++i;
  } else if (s[i] == '-') {
    r.neg = true;
    ++i;
  }
  uint64_t base = 10;
  int maxMantDigits = 19;  // 10^19 fits in uint64
  char expChar = 'e';
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    base = 16;
    maxMantDigits = 16;  // 16^16 fits in uint64
    i += 2;
    expChar = 'p';
    r.hex = true;
  }
  bool sawdot = false, sawdigits = false;
  int nd = 0, ndMant = 0, dp = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawdot) break;
      sawdot = true;
      dp = nd;
      continue;
    }
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') {
      digit = Lower(c) - 'a' + 10;
    } else {
      break;
    }
    sawdigits = true;
    if (digit == 0 && nd == 0) {  // leading zeros
      --dp;
      continue;
    }
    ++nd;
    r.zero = false;
    if (ndMant < maxMantDigits) {
      r.mantissa = r.mantissa * base + static_cast<uint64_t>(digit);
      ++ndMant;
    } else if (digit != 0) {
      r.trunc = true;
    }
  }
  if (!sawdigits) return false;
  if (!sawdot) dp = nd;
  if (base == 16) {
    dp *= 4;
    ndMant *= 4;
  }
  r.point = dp;
  if (i < s.size() && Lower(s[i]) == expChar) {
    ++i;
    if (i >= s.size()) return false;
    int esign = 1;
    if (s[i] == '+') {
      ++i;
    } else if (s[i] == '-') {
      ++i;
      esign = -1;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    int e = 0;
    int64_t value = 0;  // capped past any text's length
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      if (e < 10000) e = e * 10 + (s[i] - '0');
      if (value < (int64_t{1} << 56)) value = value * 10 + (s[i] - '0');
    }
    dp += e * esign;
    r.point += value * esign;
  } else if (base == 16) {
    return false;  // a hexadecimal float needs its p exponent
  }
  if (r.mantissa != 0) r.exp = dp - ndMant;
  if (underscores && !UnderscoreOK(s.substr(0, i))) return false;
  r.dp = dp;
  r.n = i;
  *out = r;
  return true;
}

// Go's atofHex: rounds the hexadecimal mantissa (already read) to the float
// format, ties to even.
Result<double> AtofHex(std::string_view s, const FloatInfo& flt, uint64_t mantissa, int exp,
                       bool neg, bool trunc) {
  const int maxExp = (1 << flt.expbits) + flt.bias - 2;
  const int minExp = flt.bias + 1;
  exp += flt.mantbits;  // mantissa now implicitly divided by 2^mantbits
  // Leading 1 followed by mantbits bits and two rounding bits.
  while (mantissa != 0 && (mantissa >> (flt.mantbits + 2)) == 0) {
    mantissa <<= 1;
    --exp;
  }
  if (trunc) mantissa |= 1;
  while ((mantissa >> (1 + flt.mantbits + 2)) != 0) {
    mantissa = (mantissa >> 1) | (mantissa & 1);
    ++exp;
  }
  // Denormalize a too-small value in hopes of making it representable.
  while (mantissa > 1 && exp < minExp - 2) {
    mantissa = (mantissa >> 1) | (mantissa & 1);
    ++exp;
  }
  uint64_t round = mantissa & 3;
  mantissa >>= 2;
  round |= mantissa & 1;  // round half to even
  exp += 2;
  if (round == 3) {
    ++mantissa;
    if (mantissa == uint64_t{1} << (1 + flt.mantbits)) {
      mantissa >>= 1;
      ++exp;
    }
  }
  if ((mantissa >> flt.mantbits) == 0) exp = flt.bias;  // denormal or zero
  bool overflow = false;
  if (exp > maxExp) {
    mantissa = uint64_t{1} << flt.mantbits;
    exp = maxExp + 1;
    overflow = true;
  }
  uint64_t bits = mantissa & ((uint64_t{1} << flt.mantbits) - 1);
  bits |= static_cast<uint64_t>((exp - flt.bias) & ((1 << flt.expbits) - 1)) << flt.mantbits;
  if (neg) bits |= uint64_t{1} << flt.mantbits << flt.expbits;
  if (overflow) return RangeError(kParseFloat, s);
  if (&flt == &kFloat32) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  return std::bit_cast<double>(bits);
}

// Correctly rounded decimal conversion: the digits of the validated prefix
// (underscores and sign dropped) through std::from_chars.
template <class F>
Result<double> AtofDecimal(std::string_view s, const FloatSyntax& syn) {
  std::string clean;
  clean.reserve(syn.n);
  for (char c : s.substr(0, syn.n)) {
    if (c != '_' && c != '+' && c != '-') clean.push_back(c);
    if ((c == '+' || c == '-') && !clean.empty()) clean.push_back(c);  // exponent sign
  }
  F value{};
  auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (syn.point > 0) {  // too large: Go's result is +-Inf with a range error
      return RangeError(kParseFloat, s);
    }
    value = 0;  // too small: rounds to zero
  } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
    return SyntaxError(kParseFloat, s);
  }
  double d = static_cast<double>(value);
  return syn.neg ? -d : d;
}

}  // namespace

Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
  return ParseUintAs("ParseUint", s, base, bitSize);
}

Result<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
  return ParseIntAs("ParseInt", s, base, bitSize);
}

Result<int> Atoi(std::string_view s) {
  Result<int64_t> r = ParseIntAs("Atoi", s, 10, std::numeric_limits<int>::digits + 1);
  if (!r.ok()) return r.err();
  return static_cast<int>(*r);
}

Result<double> ParseFloat(std::string_view s, int bitSize) {
  const FloatInfo& flt = bitSize == 32 ? kFloat32 : kFloat64;
  double special;
  size_t n;
  if (Special(s, &special, &n)) {
    if (n != s.size()) return SyntaxError(kParseFloat, s);
    return special;
  }
  FloatSyntax syn;
  if (!ReadFloat(s, &syn) || syn.n != s.size()) return SyntaxError(kParseFloat, s);
  if (syn.hex) return AtofHex(s, flt, syn.mantissa, syn.exp, syn.neg, syn.trunc);
  if (syn.zero) return syn.neg ? -0.0 : 0.0;
  if (bitSize == 32) return AtofDecimal<float>(s, syn);
  return AtofDecimal<double>(s, syn);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return SyntaxError("ParseBool", s);
}

}  // namespace base
