/*
 * Decodes, encodes, counts and checks UTF-8. DecodeRuneInString holds the validity rules, and the
 * functions that walk a string step by the size it returns, taking ASCII bytes on a short path of
 * their own. An invalid byte has size 1, so a walk moves on by one byte and tries again.
 */
#include "lib/base/utf8.h"

namespace base {

DecodedRune DecodeRuneInString(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // Length and the allowed range of the second byte for each lead byte.
  size_t len;
  // The usual range of a continuation byte; four lead bytes below narrow it for the second byte
  // only.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall to the error branch with stray
  // continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut off by the end of s is one invalid byte, not an error of the whole tail.
  if (s.size() < len) return {kRuneError, 1};
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return {kRuneError, 1};
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  r = (r << 6) | (b1 & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, len};
}

void AppendRune(std::string& out, char32_t r) {
  // From here on r is valid, so four bytes are enough for the last branch.
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

int RuneLen(char32_t r) {
  if (!ValidRune(r)) return -1;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

size_t RuneCountInString(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      // The size is at least 1, as the substring is not empty, so the loop always advances.
      i += DecodeRuneInString(s.substr(i)).size;
    }
  }
  return n;
}

bool ValidString(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRuneInString(s.substr(i));
    if (d.size == 1) return false;  // multi-byte runes never decode to size 1
    i += d.size;
  }
  return true;
}

}  // namespace base

namespace base {

std::string ReplaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    DecodedRune d = DecodeRuneInString(s.substr(i));
    // The size is tested and not the rune, because a correctly encoded U+FFFD has size 3 and is
    // copied as it stands.
    if (d.size == 1) {
      // One bad byte becomes three, so out may outgrow the reserved size.
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace base
