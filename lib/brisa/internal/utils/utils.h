// Small byte helpers of the whole codec: the JSON number grammar (SkipNumber, IsValidNumber),
// the whitespace, digit and hexadecimal-digit tests and the UTF-8 writer. Pure functions, safe
// from any thread. The inline helpers are always inlined: the kernel sets are compiled for
// different instruction sets and must never share an out-of-line copy.
#pragma once

#include <cstdint>
#include <string_view>

namespace brisa::internal::utils {

// The offset just after the JSON number that starts at pos (leading zeros are accepted); -1
// when the text ends before the number is complete (also for pos at or past the end); -2 at a
// byte that cannot continue the number.
int64_t SkipNumber(std::string_view text, int64_t pos);

// The four JSON whitespace bytes: space, tab, line feed, carriage return.
[[gnu::always_inline]] inline bool IsSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

[[gnu::always_inline]] inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1.
[[gnu::always_inline]] inline int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the UTF-8 form of the code point cp (at most 0x10FFFF) to out, which has room for
// four bytes; returns the number of bytes written.
[[gnu::always_inline]] inline int PutUTF8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xc0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (cp & 0x3f));
  return 4;
}

// Whether s is exactly one JSON number literal: an optional minus, 0 or a digit 1-9 and
// digits, an optional fraction with digits, an optional exponent with an optional sign and
// digits; nothing before or after it.
bool IsValidNumber(std::string_view s);

}  // namespace brisa::internal::utils
