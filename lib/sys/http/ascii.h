// ASCII case-insensitive comparison of header names and tokens, as HTTP compares them.
// Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace sys::http {

// Whether c is an ASCII decimal digit.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a and b are equal with ASCII letters compared without regard to case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace sys::http
