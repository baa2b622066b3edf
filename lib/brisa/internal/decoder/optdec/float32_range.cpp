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

// The magnitude of the number text s as a Decimal (digits empty for zero).
Decimal textDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  const size_t first = i;
  while (i < s.size() && isDigit(s[i])) i++;
  std::string digits(s.substr(first, i - first));
  int64_t before = static_cast<int64_t>(digits.size());
  if (i < s.size() && s[i] == '.') {
    const size_t f = ++i;
    while (i < s.size() && isDigit(s[i])) i++;
    digits += s.substr(f, i - f);
  }
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    for (; i < s.size() && isDigit(s[i]); i++) {
      if (exp < (int64_t{1} << 40)) exp = exp * 10 + (s[i] - '0');  // far past any bound
    }
    if (negative) exp = -exp;
  }
  // Leading zeros move the point; trailing ones change nothing.
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') lead++;
  Decimal out;
  out.digits = digits.substr(lead);
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  out.integerDigits = before - static_cast<int64_t>(lead) + exp;
  return out;
}

// -1, 0 or 1 as a is below, equal to or above b (b not zero).
int compare(const Decimal& a, const Decimal& b) {
  if (a.digits.empty()) return -1;
  if (a.integerDigits != b.integerDigits) return a.integerDigits < b.integerDigits ? -1 : 1;
  const int c = a.digits.compare(b.digits);  // no trailing zeros: a prefix is the smaller
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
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
  const double a = std::fabs(v);
  if (!(a <= kFloat32HalfStep)) return false;  // past the half step, infinite or not a number
  if (!Float32NeedsText(v)) {
    *out = static_cast<float>(v);
    return true;
  }
  const int c = compare(textDecimal(s), exactDecimal(a));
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
