#include "lib/brisa/internal/decoder/optdec/float32_range.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisa::internal::decoder::optdec {

namespace {

// A positive number by its significant decimal digits (no leading or trailing zeros) and how
// many digits its integer part has (negative or zero below one).
struct Decimal {
  std::string digits;
  int64_t integerDigits = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The exact decimal value of the finite positive double d: d = m * 2^e with an integer m is
// m * 2^e for e >= 0, else m * 5^-e / 10^-e. Worked out in base 10^9 limbs (rare: only at
// float32 midpoints).
Decimal exactDecimal(double d) {
  int e = 0;
  const double frac = std::frexp(d, &e);
  uint64_t m = static_cast<uint64_t>(std::ldexp(frac, 53));
  e -= 53;
  constexpr uint32_t kBase = 1'000'000'000;
  std::vector<uint32_t> limbs;  // least significant first
  for (; m > 0; m /= kBase) limbs.push_back(static_cast<uint32_t>(m % kBase));
  const uint32_t factor = e >= 0 ? 2 : 5;
  for (int k = 0; k < std::abs(e); k++) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t x = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(x % kBase);
      carry = x / kBase;
    }
    if (carry > 0) limbs.push_back(static_cast<uint32_t>(carry));
  }
  std::string text = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i > 0; i--) {
    const std::string part = std::to_string(limbs[i - 1]);
    text += std::string(9 - part.size(), '0') + part;
  }
  Decimal out;
  out.integerDigits = static_cast<int64_t>(text.size()) - (e < 0 ? -e : 0);
  while (!text.empty() && text.back() == '0') text.pop_back();
  out.digits = std::move(text);
  return out;
}

int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The finite positive double d in base two: its significant bits as '0' and '1' digits and
// how many of them lie before the point (d = 0.bits * 2^integerDigits).
Decimal exactBinary(double d) {
  int e = 0;
  const double frac = std::frexp(d, &e);  // d = frac * 2^e, frac in [0.5, 1)
  uint64_t m = static_cast<uint64_t>(std::ldexp(frac, 53));
  Decimal out;
  for (int bit = 52; bit >= 0; bit--) out.digits.push_back((m >> bit) & 1 ? '1' : '0');
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  out.integerDigits = e;
  return out;
}

// Leading zeros move the point; trailing ones change nothing.
Decimal normalised(std::string digits, int64_t before, int64_t exp) {
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') lead++;
  Decimal out;
  out.digits = digits.substr(lead);
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  out.integerDigits = before - static_cast<int64_t>(lead) + exp;
  return out;
}

// The exponent at s[i, end) after its mark: an optional sign, then digits (underscores
// between them skipped), held far past any bound.
int64_t exponentAt(std::string_view s, size_t i) {
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t exp = 0;
  for (; i < s.size(); i++) {
    if (s[i] == '_') continue;
    if (!isDigit(s[i])) break;
    if (exp < (int64_t{1} << 40)) exp = exp * 10 + (s[i] - '0');
  }
  return negative ? -exp : exp;
}

// The magnitude of a hexadecimal text ("0x1.8p3", after its sign) in base two, as exactBinary
// gives a double's: each hexadecimal digit is four bits, the p exponent counts bits.
Decimal hexBinary(std::string_view s) {
  size_t i = 2;  // past "0x"
  std::string bits;
  int64_t before = 0;
  bool point = false;
  for (; i < s.size(); i++) {
    const char c = s[i];
    if (c == '_') continue;
    if (c == '.') {
      point = true;
      continue;
    }
    const int h = hexDigit(c);
    if (h < 0) break;
    for (int b = 3; b >= 0; b--) bits.push_back((h >> b) & 1 ? '1' : '0');
    if (!point) before += 4;
  }
  const int64_t exp = i < s.size() && (s[i] == 'p' || s[i] == 'P') ? exponentAt(s, i + 1) : 0;
  return normalised(std::move(bits), before, exp);
}

// The magnitude of a decimal text (after its sign; underscores between digits skipped) as a
// Decimal (digits empty for zero).
Decimal textDecimal(std::string_view s) {
  size_t i = 0;
  std::string digits;
  int64_t before = 0;
  bool point = false;
  for (; i < s.size(); i++) {
    const char c = s[i];
    if (c == '_') continue;
    if (c == '.') {
      point = true;
      continue;
    }
    if (!isDigit(c)) break;
    digits.push_back(c);
    if (!point) before++;
  }
  const int64_t exp = i < s.size() && (s[i] == 'e' || s[i] == 'E') ? exponentAt(s, i + 1) : 0;
  return normalised(std::move(digits), before, exp);
}

// -1, 0 or 1 as a is below, equal to or above b (b not zero).
int compare(const Decimal& a, const Decimal& b) {
  if (a.digits.empty()) return -1;
  if (a.integerDigits != b.integerDigits) return a.integerDigits < b.integerDigits ? -1 : 1;
  const int c = a.digits.compare(b.digits);  // no trailing zeros: a prefix is the smaller
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// -1, 0 or 1 as the magnitude of the text s (a decimal or hexadecimal number as the float
// reader accepts it: a sign, underscores between digits) lies below, at or above the finite
// positive double a, compared exactly.
int compareText(std::string_view s, double a) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    return compare(hexBinary(s), exactBinary(a));
  }
  return compare(textDecimal(s), exactDecimal(a));
}

// The two float32 values around the positive finite double a below the half step, nearer zero
// first; false when a is a float32 itself.
bool neighbours(double a, float* lo, float* hi) {
  const float f = static_cast<float>(a);
  if (static_cast<double>(f) == a) return false;
  const float g = std::nextafter(f, static_cast<double>(f) < a ? INFINITY : 0.0f);
  *lo = std::fmin(f, g);
  *hi = std::fmax(f, g);
  return true;
}

}  // namespace

bool Float32NeedsText(double v) {
  const double a = std::fabs(v);
  if (!std::isfinite(a) || a > kFloat32HalfStep) return false;
  if (a == kFloat32HalfStep) return true;
  float lo = 0, hi = 0;
  if (!neighbours(a, &lo, &hi)) return false;
  return (static_cast<double>(lo) + static_cast<double>(hi)) / 2 == a;  // exact for floats
}

bool Float32FromText(double v, std::string_view s, float* out) {
  if (std::isnan(v)) {
    *out = static_cast<float>(v);  // not a number stays one
    return true;
  }
  const double a = std::fabs(v);
  if (!(a <= kFloat32HalfStep)) return false;  // past the half step or infinite
  if (!Float32NeedsText(v)) {
    *out = static_cast<float>(v);
    return true;
  }
  const int c = compareText(s, a);
  float r = 0;
  if (a == kFloat32HalfStep) {
    if (c >= 0) return false;  // the half step rounds to even: to infinity
    r = FLT_MAX;
  } else {
    float lo = 0, hi = 0;
    neighbours(a, &lo, &hi);
    r = c < 0 ? lo : (c > 0 ? hi : static_cast<float>(a));  // a tie rounds to even
  }
  *out = std::copysign(r, static_cast<float>(v));
  return true;
}

}  // namespace brisa::internal::decoder::optdec
