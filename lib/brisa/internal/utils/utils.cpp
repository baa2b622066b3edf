// The number grammars of SkipNumber and IsValidNumber.
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::utils {

int64_t SkipNumber(std::string_view text, int64_t pos) {
  const int64_t n = static_cast<int64_t>(text.size());
  if (pos < 0 || pos >= n) return -1;
  int64_t i = pos;
  if (text[i] == '-') i++;
  bool need_digit = true;   // a digit must come next
  bool after_exp = false;   // the previous byte was e or E
  bool seen_point = false, seen_exp = false, seen_digit = false;
  for (; i < n; i++) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (isDigit(c)) {
      need_digit = false;
      after_exp = false;
      seen_digit = true;
      continue;
    }
    if (after_exp) {
      if (c != '+' && c != '-') return -2;
      after_exp = false;
      continue;  // a digit is still required
    }
    if (need_digit) return -2;
    if (c == '.') {
      if (seen_point || seen_exp) return -2;
      seen_point = true;
      need_digit = true;
      continue;
    }
    if (c == 'e' || c == 'E') {
      if (seen_exp || !seen_digit) return -2;
      seen_exp = true;
      need_digit = true;
      after_exp = true;
      continue;
    }
    if (c == '+' || c == '-') return -2;
    break;  // any other byte ends the number
  }
  if (need_digit) return -1;
  return i;
}

bool IsValidNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (n == 0) return false;
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (s[i] == '-') {
    i++;
    if (i == n) return false;
  }
  if (s[i] == '0') {
    i++;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (digit(i)) i++;
  } else {
    return false;
  }
  if (i + 1 < n && s[i] == '.' && digit(i + 1)) {
    i += 2;
    while (digit(i)) i++;
  }
  // An exponent needs at least two characters left.
  if (i + 1 < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (s[i] == '+' || s[i] == '-') {
      i++;
      if (i == n) return false;
    }
    if (!digit(i)) return false;
    while (digit(i)) i++;
  }
  return i == n;
}

}  // namespace brisa::internal::utils
