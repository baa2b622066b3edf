#include "lib/brisa/internal/decoder/optdec/float32_range.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisa::internal::decoder::optdec {

namespace {

// The half step's decimal digits: an integer of 39 digits.
constexpr std::string_view kHalfStepDigits = "340282356779733661637539395458142568448";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as the magnitude of the number text s is below, at or above the half step. The
// text is taken exactly: its significant digits and where its decimal point falls.
int compareWithHalfStep(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  // The digits of the mantissa without its point, and how many of them lie before the point.
  const size_t first = i;
  while (i < s.size() && isDigit(s[i])) i++;
  int64_t before = static_cast<int64_t>(i - first);
  std::string_view whole = s.substr(first, i - first);
  std::string_view fraction;
  if (i < s.size() && s[i] == '.') {
    const size_t f = ++i;
    while (i < s.size() && isDigit(s[i])) i++;
    fraction = s.substr(f, i - f);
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
  // The mantissa's digits one after the other, leading zeros dropped (each moves the point).
  auto digitAt = [&](size_t k) { return k < whole.size() ? whole[k] : fraction[k - whole.size()]; };
  const size_t total = whole.size() + fraction.size();
  size_t lead = 0;
  while (lead < total && digitAt(lead) == '0') lead++;
  if (lead == total) return -1;  // zero
  before -= static_cast<int64_t>(lead);
  const int64_t integerDigits = before + exp;
  const auto halfDigits = static_cast<int64_t>(kHalfStepDigits.size());
  if (integerDigits != halfDigits) return integerDigits < halfDigits ? -1 : 1;
  // As many integer digits: digit by digit, a missing digit counting as zero.
  const size_t n = total - lead;
  for (size_t k = 0; k < n || k < kHalfStepDigits.size(); k++) {
    const char a = k < n ? digitAt(lead + k) : '0';
    const char b = k < kHalfStepDigits.size() ? kHalfStepDigits[k] : '0';
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool Float32Overflows(double v, std::string_view s) {
  const double a = std::fabs(v);
  if (a != kFloat32HalfStep) return a > kFloat32HalfStep;
  return compareWithHalfStep(s) >= 0;
}

}  // namespace brisa::internal::decoder::optdec
