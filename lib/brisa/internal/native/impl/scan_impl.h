// The scanning and validation kernels (lspace, value, vstring, skip_*, validate_one,
// get_by_path), written once over a vector-operations type S and instantiated by each kernel
// set with its own S. Every function here is a member of a template on S, so the two sets
// never share a compiled function. The kernels keep no state and touch only their arguments.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/brisa/internal/native/impl/number_impl.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::native::impl {

// kShortWays: the validating skip reads plain string blocks, common numbers and key-colon pairs
// in short ways; without them it is the plain token-by-token state machine, which the tests
// keep as the reference the short ways must agree with.
template <class S, bool kShortWays = true>
struct Scan {
  using u8 = uint8_t;
  static constexpr int W = S::kWidth;

  static bool IsSpace(u8 c) { return utils::IsSpace(c); }
  static bool IsDigit(u8 c) { return c >= '0' && c <= '9'; }
  static int Ctz(uint64_t x) { return __builtin_ctzll(x); }

  // The first index at or after p whose byte is not whitespace, or n.
  static int64_t SkipSpace(const u8* s, int64_t n, int64_t p) {
    for (int k = 0; k < 4; k++) {
      if (p >= n) return n;
      if (!IsSpace(s[p])) return p;
      p++;
    }
    while (n - p >= W) {
      uint32_t m = S::NotSpace(s + p);
      if (m != 0) return p + Ctz(m);
      p += W;
    }
    while (p < n) {
      if (!IsSpace(s[p])) return p;
      p++;
    }
    return n;
  }

  // The next significant byte from *p: its value, with *p just after it; or -1 at the end of
  // the text, with *p = n. A zero byte is returned as 0 (the callers treat it as the end).
  static int NextByte(const u8* s, int64_t n, int64_t* p) {
    int64_t i = *p;
    if (i < n && !IsSpace(s[i])) {
      *p = i + 1;
      return s[i];
    }
    i = SkipSpace(s, n, i);
    if (i >= n) {
      *p = n;
      return -1;
    }
    *p = i + 1;
    return s[i];
  }

  // Checks the escape whose backslash is at i (i + 1 < n). Returns the index after it, or
  // minus a code with *errpos.
  static int64_t CheckEscape(const u8* s, int64_t n, int64_t i, int64_t* errpos) {
    switch (s[i + 1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return i + 2;
      case 'u':
        for (int64_t j = i + 2; j < i + 6; j++) {
          if (j >= n) {
            *errpos = n;
            return -static_cast<int64_t>(types::ERR_EOF);
          }
          if (utils::HexValue(s[j]) < 0) {
            *errpos = j;
            return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
          }
        }
        return i + 6;
      default:
        *errpos = i + 1;
        return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
    }
  }

  // Scans a string whose content starts at p (just after the opening quote). Returns the index
  // just after the closing quote, or minus a code with *errpos. With validate, bytes below 0x20
  // fail and every escape is checked; otherwise an escape is a backslash and the byte after it.
  // first_bs, when given, receives the index of the first backslash (left alone if none).
  static int64_t ScanString(const u8* s, int64_t n, int64_t p, bool validate, int64_t* first_bs,
                            int64_t* errpos) {
    for (;;) {
      uint32_t m;
      if (n - p >= W) {
        m = S::StringStops(s + p, validate);
      } else if (p < n) {
        alignas(32) u8 tail[W];
        std::memset(tail, 0, W);
        std::memcpy(tail, s + p, static_cast<size_t>(n - p));
        m = S::StringStops(tail, validate) & ((uint32_t{1} << (n - p)) - 1);
      } else {
        *errpos = n;
        return -static_cast<int64_t>(types::ERR_EOF);
      }
      if (m == 0) {
        p += W;
        if (p > n) p = n;
        continue;
      }
      int64_t i = p + Ctz(m);
      u8 c = s[i];
      if (c == '"') return i + 1;
      if (c == '\\') {
        if (first_bs != nullptr && *first_bs < 0) *first_bs = i;
        if (i + 1 >= n) {
          *errpos = n;
          return -static_cast<int64_t>(types::ERR_EOF);
        }
        if (validate) {
          int64_t r = CheckEscape(s, n, i, errpos);
          if (r < 0) return r;
          p = r;
        } else {
          p = i + 2;
        }
        continue;
      }
      *errpos = i;  // a control byte
      return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
    }
  }

  // Checks the literal lit (of len bytes) whose first byte is at i. Returns the index after it,
  // or minus a code with *errpos.
  static int64_t ScanLiteral(const u8* s, int64_t n, int64_t i, const char* lit, int len,
                             int64_t* errpos) {
    if (n - i < len) {
      *errpos = n;
      return -static_cast<int64_t>(types::ERR_EOF);
    }
    if (std::memcmp(s + i, lit, static_cast<size_t>(len)) == 0) return i + len;
    int k = 1;
    while (s[i + k] == static_cast<u8>(lit[k])) k++;
    *errpos = i + k;
    return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
  }

  // What a lone '-' at the end of the text gives.
  enum class MinusAtEnd { kEof, kInvalidChar };

  // Checks the number grammar from i (the '-' or the first digit). Returns the index after the
  // number, or minus a code with *errpos.
  static int64_t ScanNumber(const u8* s, int64_t n, int64_t i, MinusAtEnd minus_at_end,
                            int64_t* errpos) {
    if (i >= n) {
      *errpos = n;
      return -static_cast<int64_t>(types::ERR_EOF);
    }
    if (s[i] == '-') {
      i++;
      if (i >= n) {
        *errpos = n;
        return -static_cast<int64_t>(minus_at_end == MinusAtEnd::kEof ? types::ERR_EOF
                                                                        : types::ERR_INVALID_CHAR);
      }
    }
    if (!IsDigit(s[i])) {
      *errpos = i;
      return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
    }
    if (s[i] == '0' && (i + 1 >= n || (s[i + 1] != '.' && s[i + 1] != 'e' && s[i + 1] != 'E'))) {
      return i + 1;
    }
    // The run of number bytes from the first digit.
    int64_t dot = -1, exp = -1, sign = -1;
    int64_t k = i + 1;
    for (; k < n; k++) {
      u8 c = s[k];
      if (IsDigit(c)) continue;
      int64_t* slot;
      if (c == '.') {
        slot = &dot;
      } else if (c == 'e' || c == 'E') {
        slot = &exp;
      } else if (c == '+' || c == '-') {
        slot = &sign;
      } else {
        break;
      }
      if (*slot >= 0) {
        *errpos = k;
        return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
      }
      *slot = k;
    }
    int64_t last = k - 1;
    int64_t bad = -1;
    if (!IsDigit(s[last])) {
      bad = last;
    } else if (sign >= 0 && (exp < 0 || sign != exp + 1)) {
      bad = sign;
    } else if (dot >= 0 && exp >= 0 && dot > exp) {
      bad = dot;
    } else if (dot >= 0 && exp == dot + 1) {
      bad = exp;
    }
    if (bad >= 0) {
      *errpos = bad;
      return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
    }
    return k;
  }

  // The index of the first byte at or after k that is not a decimal digit, or n.
  static int64_t DigitRunEnd(const u8* s, int64_t n, int64_t k) {
    const uint64_t high = 0xf0f0f0f0f0f0f0f0ull, zeros = 0x3030303030303030ull;
    while (n - k >= 8) {
      uint64_t v;
      std::memcpy(&v, s + k, 8);
      // A byte is a digit when its high nibble is 3 both as it is and plus 6. A carry out of a
      // byte only reaches bytes after the first non-digit, which do not matter.
      uint64_t off = ((v & high) ^ zeros) | (((v + 0x0606060606060606ull) & high) ^ zeros);
      if (off != 0) return k + (Ctz(off) >> 3);
      k += 8;
    }
    while (k < n && IsDigit(s[k])) k++;
    return k;
  }

  // ScanNumber with a short way for the common number, an optional '-' and digits not
  // starting with 0 that are followed by none of . e E + -. Same results as ScanNumber.
  static inline __attribute__((always_inline)) int64_t QuickNumber(const u8* s, int64_t n,
                                                                   int64_t i, MinusAtEnd minus_at_end,
                                                                   int64_t* errpos) {
    if constexpr (kShortWays) {
      int64_t j = i < n && s[i] == '-' ? i + 1 : i;
      if (j < n && s[j] >= '1' && s[j] <= '9') {
        int64_t k = DigitRunEnd(s, n, j + 1);
        if (k >= n) return k;
        u8 c = s[k];
        if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return k;
      }
    }
    return ScanNumber(s, n, i, minus_at_end, errpos);
  }

  // ScanString without an escape: whole blocks of plain bytes and the closing quote are
  // handled here, anything else from where it starts by ScanString. Same results as
  // ScanString with no first_bs.
  static inline __attribute__((always_inline)) int64_t QuickString(const u8* s, int64_t n,
                                                                   int64_t p, bool validate,
                                                                   int64_t* errpos) {
    while (kShortWays && n - p >= W) {
      uint32_t m = S::StringStops(s + p, validate);
      if (m == 0) {
        p += W;
        continue;
      }
      int64_t i = p + Ctz(m);
      if (s[i] == '"') return i + 1;
      break;
    }
    return ScanString(s, n, p, validate, nullptr, errpos);
  }

  // The end of a number that is skipped without checking: the first whitespace, ',', ']' or
  // '}' from i, or the end of the text.
  static int64_t FastNumberEnd(const u8* s, int64_t n, int64_t i) {
    while (i < n) {
      u8 c = s[i];
      if (c == ',' || c == ']' || c == '}' || IsSpace(c)) break;
      i++;
    }
    return i;
  }

  // Which bytes of a block are escaped by a backslash run (the odd-run rule). *prev carries a
  // run that continues from the previous block.
  static uint64_t Escaped(uint64_t backslash, uint64_t* prev) {
    const uint64_t even_bits = 0x5555555555555555ull;
    backslash &= ~*prev;
    uint64_t follows_escape = (backslash << 1) | *prev;
    uint64_t odd_starts = backslash & ~even_bits & ~follows_escape;
    uint64_t even_starts;
    *prev = __builtin_add_overflow(odd_starts, backslash, &even_starts) ? 1 : 0;
    uint64_t invert = even_starts << 1;
    return (even_bits ^ invert) & follows_escape;
  }

  // Skips to the bracket that closes a container whose opening bracket is at p - 1, counting
  // only brackets of its own kind outside strings. Returns the index after the closing bracket,
  // or -ERR_EOF when the text ends first.
  static int64_t SkipContainer(const u8* s, int64_t n, int64_t p, u8 open, u8 close) {
    uint64_t prev_in_string = 0;
    uint64_t prev_escaped = 0;
    int64_t depth = 1;
    while (p < n) {
      int64_t rem = n - p;
      alignas(64) u8 buf[64];
      const u8* blk = s + p;
      uint64_t valid = ~uint64_t{0};
      if (rem < 64) {
        std::memset(buf, 0, 64);
        std::memcpy(buf, s + p, static_cast<size_t>(rem));
        blk = buf;
        valid = (uint64_t{1} << rem) - 1;
      }
      typename S::Block64 b = S::Load64(blk);
      uint64_t quotes = S::Eq64(b, '"');
      uint64_t backslashes = S::Eq64(b, '\\');
      // Short ways: a block without backslashes (none carried over) escapes nothing, and one
      // without quotes keeps the string state it started with.
      if (!kShortWays || (backslashes | prev_escaped) != 0) {
        quotes &= ~Escaped(backslashes, &prev_escaped);
      }
      uint64_t in_string = prev_in_string;
      if (!kShortWays || quotes != 0) in_string ^= S::PrefixXor(quotes);
      prev_in_string = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
      uint64_t opens = S::Eq64(b, open) & ~in_string & valid;
      uint64_t closes = S::Eq64(b, close) & ~in_string & valid;
      if (kShortWays && closes == 0) {
        depth += S::Popcount(opens);
        p += 64;
        continue;
      }
      int64_t seen = 0;
      for (uint64_t c = closes; c != 0; c &= c - 1) {
        uint64_t low = c & (0 - c);
        if (depth + S::Popcount(opens & (low - 1)) - seen == 1) return p + Ctz(c) + 1;
        seen++;
      }
      depth += S::Popcount(opens) - seen;
      p += 64;
    }
    return -static_cast<int64_t>(types::ERR_EOF);
  }

  // --- kernels -------------------------------------------------------------------------------

  static int64_t Lspace(const char* s, int64_t n, int64_t p) {
    return SkipSpace(reinterpret_cast<const u8*>(s), n, p);
  }

  static int64_t SkipOneFastAt(const u8* s, int64_t n, int64_t* pp) {
    int64_t p = *pp;
    int c = NextByte(s, n, &p);
    if (c <= 0) {
      *pp = p;
      return -static_cast<int64_t>(types::ERR_EOF);
    }
    int64_t start = p - 1;
    int64_t errpos = 0;
    switch (c) {
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        p = FastNumberEnd(s, n, p);
        break;
      case 'n': case 't': case 'f': {
        int len = c == 'f' ? 5 : 4;
        if (n - start < len) {
          *pp = n;
          return -static_cast<int64_t>(types::ERR_EOF);
        }
        p = start + len;
        break;
      }
      case '"': {
        int64_t r = ScanString(s, n, p, false, nullptr, &errpos);
        if (r < 0) {
          *pp = start + 1;
          return r;
        }
        p = r;
        break;
      }
      case '[': case '{': {
        int64_t r = SkipContainer(s, n, p, static_cast<u8>(c), c == '[' ? ']' : '}');
        if (r < 0) {
          *pp = n;
          return r;
        }
        p = r;
        break;
      }
      default:
        *pp = start;
        return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
    }
    *pp = p;
    return start;
  }

  static int64_t SkipOneFast(const types::TextRef* s, int64_t* p) {
    return SkipOneFastAt(reinterpret_cast<const u8*>(s->buf), s->len, p);
  }

  // The skipping state machine, starting with one entry `init`.
  static int64_t SkipState(const u8* s, int64_t n, int64_t* pp, types::StateMachine* m,
                           uint64_t flags, int64_t init) {
    const bool validate = (flags & types::F_VALIDATE_STRING) != 0;
    const bool fast = (flags & (uint64_t{1} << types::B_NO_VALIDATE_JSON)) != 0;
    int64_t* st = m->Vt;
    int64_t sp = 1;
    st[0] = init;
    int64_t start = -1;
    int64_t p = *pp;
    int64_t errpos = 0;
    int64_t r;
    uint64_t code;

    while (sp > 0) {
      int c;
      if (p < n && !IsSpace(s[p])) {
        c = s[p++];
      } else {
        c = NextByte(s, n, &p);
        if (c < 0) {
          code = types::ERR_EOF;
          errpos = n;
          goto fail;
        }
      }
      if (c == 0) {
        code = types::ERR_EOF;
        errpos = p;
        goto fail;
      }
      if (start < 0) start = p - 1;

      switch (st[sp - 1]) {
        case types::ST_ARRAY:
          if (c == ',') {
            if (sp >= types::MAX_RECURSE) goto too_deep;
            st[sp++] = types::ST_VALUE;
            continue;
          }
          if (c == ']') {
            sp--;
            continue;
          }
          goto bad_structure;
        case types::ST_OBJECT:
          if (c == ',') {
            if (sp >= types::MAX_RECURSE) goto too_deep;
            if (!kShortWays || p >= n || s[p] != '"') {
              st[sp++] = types::ST_KEY;
              continue;
            }
            // The usual key right after the comma: read here with its colon.
            st[sp++] = types::ST_COLON;
            r = QuickString(s, n, p + 1, validate && !fast, &errpos);
            if (r < 0) goto fail_r;
            p = r;
            if (p < n && s[p] == ':') {
              st[sp - 1] = types::ST_VALUE;
              p++;
            }
            continue;
          }
          if (c == '}') {
            sp--;
            continue;
          }
          goto bad_structure;
        case types::ST_KEY:
          if (c != '"') goto bad_structure;
          st[sp - 1] = types::ST_COLON;
          r = QuickString(s, n, p, validate && !fast, &errpos);
          if (r < 0) goto fail_r;
          p = r;
          continue;
        case types::ST_COLON:
          if (c != ':') goto bad_structure;
          st[sp - 1] = types::ST_VALUE;
          continue;
        case types::ST_ARRAY_FIRST:
          if (c == ']') {
            sp--;
            continue;
          }
          st[sp - 1] = types::ST_ARRAY;
          break;
        case types::ST_OBJECT_FIRST:
          if (c == '}') {
            sp--;
            continue;
          }
          if (c != '"') goto bad_structure;
          st[sp - 1] = types::ST_OBJECT;
          r = QuickString(s, n, p, validate && !fast, &errpos);
          if (r < 0) goto fail_r;
          p = r;
          if (sp >= types::MAX_RECURSE) goto too_deep;
          if (kShortWays && p < n && s[p] == ':') {
            st[sp++] = types::ST_VALUE;
            p++;
          } else {
            st[sp++] = types::ST_COLON;
          }
          continue;
        default:  // ST_VALUE
          sp--;
          break;
      }

      // A value starts with c.
      switch (c) {
        case '[':
        case '{':
          if (fast && sp > 0) {  // a nested container is skipped whole
            r = SkipContainer(s, n, p, static_cast<u8>(c), c == '[' ? ']' : '}');
            if (r < 0) {
              errpos = n;
              goto fail_r;
            }
            p = r;
            continue;
          }
          if (sp >= types::MAX_RECURSE) goto too_deep;
          st[sp++] = c == '[' ? types::ST_ARRAY_FIRST : types::ST_OBJECT_FIRST;
          continue;
        case '"':
          r = QuickString(s, n, p, validate && !fast, &errpos);
          if (r < 0) goto fail_r;
          p = r;
          continue;
        case 'n':
          r = ScanLiteral(s, n, p - 1, "null", 4, &errpos);
          break;
        case 't':
          r = ScanLiteral(s, n, p - 1, "true", 4, &errpos);
          break;
        case 'f':
          r = ScanLiteral(s, n, p - 1, "false", 5, &errpos);
          break;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
          if (fast) {
            p = FastNumberEnd(s, n, p);
            continue;
          }
          r = QuickNumber(s, n, p - 1, MinusAtEnd::kInvalidChar, &errpos);
          break;
        default:
          goto bad_structure;
      }
      if (r < 0) goto fail_r;
      p = r;
    }
    m->Sp = 0;
    *pp = p;
    return start;

  bad_structure:
    code = types::ERR_INVALID_CHAR;
    errpos = p;
    goto fail;
  too_deep:
    code = types::ERR_RECURSE_EXCEED_MAX;
    errpos = p;
    goto fail;
  fail_r:
    code = static_cast<uint64_t>(-r);
  fail:
    m->Sp = sp;
    *pp = errpos;
    return -static_cast<int64_t>(code);
  }

  static int64_t SkipOne(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                         uint64_t flags) {
    if ((flags & (uint64_t{1} << types::B_NO_VALIDATE_JSON)) != 0) return SkipOneFast(s, p);
    return SkipState(reinterpret_cast<const u8*>(s->buf), s->len, p, m, flags, types::ST_VALUE);
  }
  static int64_t ValidateOne(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                             uint64_t flags) {
    return SkipState(reinterpret_cast<const u8*>(s->buf), s->len, p, m, flags, types::ST_VALUE);
  }
  static int64_t SkipArray(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                           uint64_t flags) {
    return SkipState(reinterpret_cast<const u8*>(s->buf), s->len, p, m, flags,
                     types::ST_ARRAY_FIRST);
  }
  static int64_t SkipObject(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                            uint64_t flags) {
    return SkipState(reinterpret_cast<const u8*>(s->buf), s->len, p, m, flags,
                     types::ST_OBJECT_FIRST);
  }

  static int64_t SkipNumber(const types::TextRef* sr, int64_t* pp) {
    const u8* s = reinterpret_cast<const u8*>(sr->buf);
    int64_t errpos = 0;
    int64_t start = *pp;
    int64_t r = ScanNumber(s, sr->len, start, MinusAtEnd::kEof, &errpos);
    if (r < 0) {
      *pp = errpos;
      return r;
    }
    *pp = r;
    return start;
  }

  static void Vstring(const types::TextRef* sr, int64_t* pp, types::JsonState* v,
                      uint64_t flags) {
    const u8* s = reinterpret_cast<const u8*>(sr->buf);
    int64_t n = sr->len;
    int64_t p = *pp;
    if (p >= n) {
      v->Vt = -static_cast<int64_t>(types::ERR_EOF);
      return;
    }
    int64_t first_bs = -1, errpos = 0;
    int64_t r = ScanString(s, n, p, (flags & types::F_VALIDATE_STRING) != 0, &first_bs, &errpos);
    if (r < 0) {
      *pp = n;
      v->Vt = r;
      return;
    }
    v->Vt = types::V_STRING;
    v->Iv = p;
    v->Ep = first_bs;
    *pp = r;
  }

  static int64_t Value(const char* src, int64_t n, int64_t p, types::JsonState* v,
                       uint64_t flags) {
    const u8* s = reinterpret_cast<const u8*>(src);
    int c = NextByte(s, n, &p);
    if (c <= 0) {
      v->Vt = types::V_EOF;
      return p;
    }
    int64_t i = p - 1;
    int64_t errpos = 0, r;
    switch (c) {
      case '[':
        v->Vt = types::V_ARRAY;
        return p;
      case '{':
        v->Vt = types::V_OBJECT;
        return p;
      case ':': case ',': case ']': case '}':
        if ((flags & types::F_ALLOW_CONTROL) == 0) {
          v->Vt = -static_cast<int64_t>(types::ERR_INVALID_CHAR);
          return i;
        }
        v->Vt = c == ':' ? types::V_KEY_SEP
                : c == ',' ? types::V_ELEM_SEP
                : c == ']' ? types::V_ARRAY_END
                           : types::V_OBJECT_END;
        return p;
      case 'n': case 't': case 'f':
        r = c == 'n' ? ScanLiteral(s, n, i, "null", 4, &errpos)
            : c == 't' ? ScanLiteral(s, n, i, "true", 4, &errpos)
                       : ScanLiteral(s, n, i, "false", 5, &errpos);
        if (r < 0) {
          v->Vt = r;
          return errpos;
        }
        v->Vt = c == 'n' ? types::V_NULL : c == 't' ? types::V_TRUE : types::V_FALSE;
        return r;
      case '"': {
        int64_t first_bs = -1;
        r = ScanString(s, n, p, (flags & types::F_VALIDATE_STRING) != 0, &first_bs, &errpos);
        if (r < 0) {
          v->Vt = r;
          return n;
        }
        v->Vt = types::V_STRING;
        v->Iv = p;
        v->Ep = first_bs;
        return r;
      }
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if ((flags & types::F_USE_NUMBER) != 0) {
          r = ScanNumber(s, n, i, MinusAtEnd::kEof, &errpos);
          if (r < 0) {
            v->Vt = r;
            return errpos;
          }
          v->Vt = types::V_DOUBLE;
          v->Ep = i;
          return r;
        }
        v->Vt = types::V_INTEGER;
        v->Dv = 0;
        v->Iv = 0;
        v->Ep = i;
        return Number<S>::Parse(s, n, i, v);
      default:
        v->Vt = -static_cast<int64_t>(types::ERR_INVALID_CHAR);
        return i;
    }
  }

  // --- get_by_path ---------------------------------------------------------------------------

  // Four hexadecimal digits at i inside a key that ends at ke. Returns the code or minus a code.
  static int64_t KeyHex4(const u8* s, int64_t i, int64_t ke, int64_t* errpos) {
    int64_t x = 0;
    for (int64_t j = i; j < i + 4; j++) {
      if (j >= ke) {
        *errpos = j;
        return -static_cast<int64_t>(types::ERR_EOF);
      }
      int h = utils::HexValue(s[j]);
      if (h < 0) {
        *errpos = j;
        return -static_cast<int64_t>(types::ERR_INVALID_CHAR);
      }
      x = x * 16 + h;
    }
    return x;
  }

  // Compares the key s[ks, ke), which holds escapes, with want. 1 equal, 0 different, or minus
  // a code with *errpos.
  static int64_t MatchEscapedKey(const u8* s, int64_t ks, int64_t ke, const u8* want,
                                 int64_t wn, int64_t* errpos) {
    int64_t i = ks, j = 0;
    while (i < ke) {
      u8 c = s[i];
      if (c != '\\') {
        if (j >= wn || want[j] != c) return 0;
        i++;
        j++;
        continue;
      }
      u8 e = s[i + 1];
      u8 b;
      switch (e) {
        case '"': b = 0x22; break;
        case '\\': b = 0x5c; break;
        case '/': b = 0x2f; break;
        case 'b': b = 0x08; break;
        case 'f': b = 0x0c; break;
        case 'n': b = 0x0a; break;
        case 'r': b = 0x0d; break;
        case 't': b = 0x09; break;
        case 'u': {
          int64_t cp = KeyHex4(s, i + 2, ke, errpos);
          if (cp < 0) return cp;
          int64_t next = i + 6;
          if (cp >= 0xd800 && cp <= 0xdfff) {
            if (cp >= 0xdc00 || next + 1 >= ke || s[next] != '\\' || s[next + 1] != 'u') {
              *errpos = i + 2;
              return -static_cast<int64_t>(types::ERR_INVALID_UNICODE);
            }
            int64_t lo = KeyHex4(s, next + 2, ke, errpos);
            if (lo < 0) return lo;
            if (lo < 0xdc00 || lo > 0xdfff) {
              *errpos = next + 2;
              return -static_cast<int64_t>(types::ERR_INVALID_UNICODE);
            }
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
            next += 6;
          }
          u8 enc[4];
          int len = utils::PutUTF8(static_cast<uint32_t>(cp), reinterpret_cast<char*>(enc));
          if (wn - j < len || std::memcmp(want + j, enc, static_cast<size_t>(len)) != 0) return 0;
          j += len;
          i = next;
          continue;
        }
        default:
          *errpos = i + 1;
          return -static_cast<int64_t>(types::ERR_INVALID_ESCAPE);
      }
      if (j >= wn || want[j] != b) return 0;
      j++;
      i += 2;
    }
    return j == wn ? 1 : 0;
  }

  static int64_t Fail(int64_t* pp, int64_t pos, uint64_t code) {
    *pp = pos;
    return -static_cast<int64_t>(code);
  }

  // Skips the value at p: validated by the state machine m when there is one (escapes and
  // control bytes in strings included). On a failure *pp holds the error's position and the
  // result is minus its code.
  static int64_t PassValue(const u8* s, int64_t n, int64_t* pp, int64_t& p,
                           types::StateMachine* m) {
    int64_t q = p;
    int64_t r = m != nullptr ? SkipState(s, n, &q, m, types::F_VALIDATE_STRING, types::ST_VALUE)
                             : SkipOneFastAt(s, n, &q);
    if (r < 0 && m != nullptr) return Fail(pp, q, static_cast<uint64_t>(-r));
    p = q;
    return 0;
  }

  // Walks one key element from the object that should start at c (index i); with m, the keys
  // and values passed over are validated.
  static int64_t FindKey(const u8* s, int64_t n, int64_t* pp, int64_t& p, int c, int64_t i,
                         const types::PathElem& e, types::StateMachine* m) {
    if (c != '{') return Fail(pp, i, types::ERR_INVALID_CHAR);
    const u8* want = reinterpret_cast<const u8*>(e.key);
    for (;;) {
      c = NextByte(s, n, &p);
      int64_t at = c < 0 ? n : p - 1;
      if (c != '"') {
        return Fail(pp, at, c == '}' ? types::ERR_NOT_FOUND : types::ERR_INVALID_CHAR);
      }
      int64_t ks = p, first_bs = -1, errpos = 0;
      int64_t r = ScanString(s, n, p, m != nullptr, &first_bs, &errpos);
      if (r < 0) return Fail(pp, errpos, static_cast<uint64_t>(-r));
      int64_t ke = r - 1;
      p = r;
      int64_t match;
      if (first_bs < 0) {
        match = (ke - ks == e.key_len &&
                 (e.key_len == 0 || std::memcmp(s + ks, want, static_cast<size_t>(e.key_len)) == 0))
                    ? 1
                    : 0;
      } else {
        match = MatchEscapedKey(s, ks, ke, want, e.key_len, &errpos);
        if (match < 0) return Fail(pp, errpos, static_cast<uint64_t>(-match));
      }
      c = NextByte(s, n, &p);
      if (c != ':') return Fail(pp, c < 0 ? n : p - 1, types::ERR_INVALID_CHAR);
      if (match == 1) return 0;
      if (int64_t bad = PassValue(s, n, pp, p, m)) return bad;
      c = NextByte(s, n, &p);
      if (c == ',') continue;
      return Fail(pp, c < 0 ? n : p - 1,
                  c == '}' ? types::ERR_NOT_FOUND : types::ERR_INVALID_CHAR);
    }
  }

  // Walks one index element from the array that should start at c (index i); with m, the
  // elements passed over are validated.
  static int64_t FindIndex(const u8* s, int64_t n, int64_t* pp, int64_t& p, int c, int64_t i,
                           int64_t index, types::StateMachine* m) {
    if (c != '[') return Fail(pp, i, types::ERR_INVALID_CHAR);
    int64_t q = SkipSpace(s, n, p);
    if (q < n && s[q] == ']') return Fail(pp, q, types::ERR_NOT_FOUND);
    for (int64_t k = 0; k < index; k++) {
      if (int64_t bad = PassValue(s, n, pp, p, m)) return bad;
      c = NextByte(s, n, &p);
      if (c == ',') continue;
      return Fail(pp, c < 0 ? n : p - 1,
                  c == ']' ? types::ERR_NOT_FOUND : types::ERR_INVALID_CHAR);
    }
    return 0;
  }

  static int64_t GetByPath(const types::TextRef* sr, int64_t* pp, const types::Path* path,
                           types::StateMachine* m) {
    const u8* s = reinterpret_cast<const u8*>(sr->buf);
    int64_t n = sr->len;
    int64_t p = *pp;
    for (int64_t k = 0; k < path->len; k++) {
      const types::PathElem& e = path->elems[k];
      int c = NextByte(s, n, &p);
      int64_t i = c < 0 ? n : p - 1;
      int64_t r;
      if (e.kind == types::kPathKindString) {
        r = FindKey(s, n, pp, p, c, i, e, m);
      } else if (e.kind == types::kPathKindInt && e.index >= 0) {
        r = FindIndex(s, n, pp, p, c, i, e.index, m);
      } else {
        return Fail(pp, i, types::ERR_UNSUPPORT_TYPE);
      }
      if (r < 0) return r;
    }
    *pp = p;
    // The value found is checked for its structure only: its node parses it on first use.
    if (m != nullptr) return SkipState(s, n, pp, m, 0, types::ST_VALUE);
    return SkipOneFastAt(s, n, pp);
  }
};

}  // namespace brisa::internal::native::impl
