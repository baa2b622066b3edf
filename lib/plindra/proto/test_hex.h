// Hex helpers of the message tests: bytes from hex text (spaces ignored) and
// back. Test-only; stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plindra::proto::testhex {

// hi keeps the first digit of a pair, or -1 when none is waiting: "6b" stores 6, then pushes 6 <<
// 4 | 11 = 0x6b. Any character that is not a hex digit is skipped, even inside a pair, and an
// unpaired last digit is dropped.
inline std::vector<uint8_t> B(std::string_view hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Writes the high half first, in lower case.
inline std::string Hex(const std::vector<uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string Hex(const std::string& s) { return Hex(std::vector<uint8_t>(s.begin(), s.end())); }

}  // namespace plindra::proto::testhex
