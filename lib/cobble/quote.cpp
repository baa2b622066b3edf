#include "lib/cobble/quote.h"

#include <cstdint>

namespace cobble {
namespace {

// Length of the valid UTF-8 sequence at s[i] (2 to 4), or 0.
size_t Utf8Len(std::string_view s, size_t i, uint32_t* rune) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  // 0xC0 and 0xC1 could only begin overlong forms, so leads start at 0xC2.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  // The mask drops the lead's length bits: for C3 A9, 0xC3 & 0x1F is 3 and the loop gives (3 << 6)
  // | 0x29 = 0xE9.
  uint32_t r = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
      (r >= 0xD800 && r <= 0xDFFF)) {
    return 0;
  }
  *rune = r;
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80) {
      uint32_t rune = 0;
      size_t n = Utf8Len(s, i, &rune);
      if (n == 0) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else if (rune < 0xA0) {  // C1 controls are not printable
        out += "\\u00";
        out += kHex[(rune >> 4) & 15];
        out += kHex[rune & 15];
        i += n - 1;
      } else {
        out.append(s.substr(i, n));
        // The loop's i++ adds the last byte.
        i += n - 1;
      }
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
  return out;
}

}  // namespace cobble
