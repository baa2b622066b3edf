// The string kernels (quote, html_escape, unquote), written once over a vector-operations type
// S and instantiated by each kernel set. They look at blocks of S::kWidth bytes to find the
// next byte that needs work and copy the rest in bulk; they never read or write outside the
// buffers and room they are given.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::native::impl {

template <class S>
struct Strings {
  using u8 = uint8_t;
  static constexpr int W = S::kWidth;

  static bool QuoteNeeds(u8 c) { return c < 0x20 || c == '"' || c == '\\'; }
  static bool HtmlNeeds(u8 c) { return c == '&' || c == '<' || c == '>' || c == 0xe2; }

  // The first index at or after i whose byte needs quoting, or n.
  static int64_t NextQuoteStop(const u8* s, int64_t n, int64_t i) {
    while (n - i >= W) {
      uint32_t m = S::QuoteNeeds(s + i);
      if (m != 0) return i + __builtin_ctz(m);
      i += W;
    }
    while (i < n && !QuoteNeeds(s[i])) i++;
    return i;
  }

  static int64_t NextHtmlStop(const u8* s, int64_t n, int64_t i) {
    while (n - i >= W) {
      uint32_t m = S::HtmlNeeds(s + i);
      if (m != 0) return i + __builtin_ctz(m);
      i += W;
    }
    while (i < n && !HtmlNeeds(s[i])) i++;
    return i;
  }

  static int64_t NextBackslash(const u8* s, int64_t n, int64_t i) {
    while (n - i >= W) {
      uint32_t m = S::Backslash(s + i);
      if (m != 0) return i + __builtin_ctz(m);
      i += W;
    }
    while (i < n && s[i] != '\\') i++;
    return i;
  }

  // The escape of c (a byte that needs quoting) into out; returns its length.
  static int QuoteEscape(u8 c, bool dbl, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    int o = 0;
    out[o++] = '\\';
    if (dbl) out[o++] = '\\';
    switch (c) {
      case '\t': out[o++] = 't'; return o;
      case '\n': out[o++] = 'n'; return o;
      case '\r': out[o++] = 'r'; return o;
      case '"':
        if (dbl) out[o++] = '\\';
        out[o++] = '"';
        return o;
      case '\\':
        out[o++] = '\\';
        if (dbl) out[o++] = '\\';
        return o;
      default:
        out[o++] = 'u';
        out[o++] = '0';
        out[o++] = '0';
        out[o++] = kHex[c >> 4];
        out[o++] = kHex[c & 15];
        return o;
    }
  }

  // Copies up to `run` plain bytes from s + i, within the room; returns false when the room ran
  // out (with i and o advanced by what was copied).
  static bool CopyPlain(const u8* s, int64_t* i, int64_t run, char* dp, int64_t* o, int64_t room) {
    int64_t fit = run;
    if (fit > room - *o) fit = room - *o;
    std::memcpy(dp + *o, s + *i, static_cast<size_t>(fit));
    *o += fit;
    *i += fit;
    return fit == run;
  }

  static int64_t Quote(const char* src, int64_t n, char* dp, int64_t* dn, uint64_t flags) {
    const u8* s = reinterpret_cast<const u8*>(src);
    const bool dbl = (flags & types::F_DOUBLE_UNQUOTE) != 0;
    const int64_t room = *dn;
    const bool unchecked = n < (int64_t{1} << 59) && room >= 8 * n;
    int64_t i = 0, o = 0;
    while (i < n) {
      int64_t j = NextQuoteStop(s, n, i);
      if (unchecked) {
        std::memcpy(dp + o, s + i, static_cast<size_t>(j - i));
        o += j - i;
        i = j;
      } else if (!CopyPlain(s, &i, j - i, dp, &o, room)) {
        *dn = o;
        return ~i;
      }
      if (i >= n) break;
      char esc[8];
      int len = QuoteEscape(s[i], dbl, esc);
      if (!unchecked && len > room - o) {
        *dn = o;
        return ~i;
      }
      std::memcpy(dp + o, esc, static_cast<size_t>(len));
      o += len;
      i++;
    }
    *dn = o;
    return n;
  }

  static int64_t HtmlEscape(const char* src, int64_t n, char* dp, int64_t* dn) {
    const u8* s = reinterpret_cast<const u8*>(src);
    const int64_t room = *dn;
    int64_t i = 0, o = 0;
    while (i < n) {
      int64_t j = NextHtmlStop(s, n, i);
      if (!CopyPlain(s, &i, j - i, dp, &o, room)) {
        *dn = o;
        return ~i;
      }
      if (i >= n) break;
      const char* esc = nullptr;
      int consumed = 1;
      switch (s[i]) {
        case '&': esc = "\\u0026"; break;
        case '<': esc = "\\u003c"; break;
        case '>': esc = "\\u003e"; break;
        default:  // 0xE2
          if (i + 2 < n && s[i + 1] == 0x80 && (s[i + 2] == 0xa8 || s[i + 2] == 0xa9)) {
            esc = s[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
            consumed = 3;
          }
          break;
      }
      if (esc == nullptr) {  // a plain E2
        if (room - o < 1) {
          *dn = o;
          return ~i;
        }
        dp[o++] = static_cast<char>(s[i++]);
        continue;
      }
      if (room - o < 6) {
        *dn = o;
        return ~i;
      }
      std::memcpy(dp + o, esc, 6);
      o += 6;
      i += consumed;
    }
    *dn = o;
    return n;
  }

  // The code of the four hexadecimal digits at i, or minus a code with *ep.
  static int64_t Hex4(const u8* s, int64_t n, int64_t i, int64_t* ep) {
    if (n - i < 4) {
      *ep = n;
      return -static_cast<int64_t>(types::ERR_EOF);
    }
    int64_t x = 0;
    for (int64_t j = i; j < i + 4; j++) {
      int h = utils::HexValue(s[j]);
      if (h < 0) {
        *ep = j;
        return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
      }
      x = x * 16 + h;
    }
    return x;
  }

  // A low surrogate escape "\uDC00".."\uDFFF" at q (after one skipped backslash in double mode).
  static int64_t LowSurrogateAt(const u8* s, int64_t n, int64_t q, bool dbl, int64_t* end) {
    if (dbl && q + 1 < n && s[q] == '\\' && s[q + 1] == '\\') q++;
    if (q + 6 > n || s[q] != '\\' || s[q + 1] != 'u') return -1;
    int64_t x = 0;
    for (int64_t j = q + 2; j < q + 6; j++) {
      int h = utils::HexValue(s[j]);
      if (h < 0) return -1;
      x = x * 16 + h;
    }
    if (x < 0xdc00 || x > 0xdfff) return -1;
    *end = q + 6;
    return x;
  }

  static int64_t Unquote(const char* src, int64_t n, char* dp, int64_t* ep, uint64_t flags) {
    const u8* s = reinterpret_cast<const u8*>(src);
    const bool dbl = (flags & types::F_DOUBLE_UNQUOTE) != 0;
    const bool replace = (flags & types::F_UNICODE_REPLACE) != 0;
    int64_t i = 0, o = 0;
    for (;;) {
      int64_t j = NextBackslash(s, n, i);
      std::memcpy(dp + o, s + i, static_cast<size_t>(j - i));
      o += j - i;
      i = j;
      if (i >= n) return o;
      if (i + 1 >= n) {
        *ep = n;
        return -static_cast<int64_t>(types::ERR_EOF);
      }
      int64_t k = i + 1;  // the escape character
      u8 c = s[k];
      if (dbl && c == '\\') {
        if (k + 1 >= n) {
          *ep = n;
          return -static_cast<int64_t>(types::ERR_EOF);
        }
        if (s[k + 1] == '\\') {  // a third backslash: the byte after it stands for itself
          if (k + 2 >= n) {
            *ep = n;
            return -static_cast<int64_t>(types::ERR_EOF);
          }
          u8 c3 = s[k + 2];
          if (c3 != '"' && c3 != '\\') {
            *ep = k + 2;
            return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
          }
          dp[o++] = static_cast<char>(c3);
          i = k + 3;
          continue;
        }
        k++;
        c = s[k];
      }
      char b;
      switch (c) {
        case '"': b = 0x22; break;
        case '/': b = 0x2f; break;
        case '\\': b = 0x5c; break;
        case 'b': b = 0x08; break;
        case 'f': b = 0x0c; break;
        case 'n': b = 0x0a; break;
        case 'r': b = 0x0d; break;
        case 't': b = 0x09; break;
        case 'u': {
          int64_t cp = Hex4(s, n, k + 1, ep);
          if (cp < 0) return cp;
          i = k + 5;
          if (cp < 0xd800 || cp > 0xdfff) {
            o += utils::PutUTF8(static_cast<uint32_t>(cp), dp + o);
            continue;
          }
          if (cp <= 0xdbff) {  // a high surrogate
            if (dbl && i >= n && !replace) {
              *ep = n;
              return -static_cast<int64_t>(types::ERR_EOF);
            }
            int64_t end = 0;
            int64_t lo = LowSurrogateAt(s, n, i, dbl, &end);
            if (lo >= 0) {
              uint32_t full = 0x10000 + ((static_cast<uint32_t>(cp) - 0xd800) << 10) +
                              (static_cast<uint32_t>(lo) - 0xdc00);
              o += utils::PutUTF8(full, dp + o);
              i = end;
              continue;
            }
          }
          if (!replace) {
            *ep = k + 1;
            return -static_cast<int64_t>(types::ERR_INVALID_UNICODE);
          }
          o += utils::PutUTF8(0xfffd, dp + o);
          continue;
        }
        default:
          *ep = k;
          return -static_cast<int64_t>(types::ERR_INVALID_ESCAPE);
      }
      dp[o++] = b;
      i = k + 1;
    }
  }
};

}  // namespace brisa::internal::native::impl
