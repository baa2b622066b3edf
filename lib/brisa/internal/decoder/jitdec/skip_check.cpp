#include "lib/brisa/internal/decoder/jitdec/skip_check.h"

#include <algorithm>
#include <cstring>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/jitdec/compiler.h"
#include "lib/brisa/internal/decoder/optdec/parser.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::decoder::jitdec {

// A value read at the deepest place a typed decode reaches, nesting kCheckedNesting levels,
// stays within the parser's bound.
static_assert(rt::MaxNativeNesting + 2 * kMaxTypeDepth + kCheckedNesting < optdec::MaxDepth);

namespace {

bool simpleEscape(char c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    default: return false;
  }
}

// The code unit of the escape \uXXXX at s[i] (i at the backslash), or -1 when s[i, to) holds
// no such escape.
int32_t unicodeEscape(const char* s, int64_t i, int64_t to) {
  if (i + 6 > to || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (int64_t k = i + 2; k < i + 6; k++) {
    const int h = utils::HexValue(static_cast<uint8_t>(s[k]));
    if (h < 0) return -1;
    v = v << 4 | h;
  }
  return v;
}

// The length of the escape at s[i] (at the backslash) when the parser accepts it, else 0.
int64_t acceptedEscape(const char* s, int64_t i, int64_t to, bool unicodeErrors) {
  if (i + 1 < to && simpleEscape(s[i + 1])) return 2;
  const int32_t u = unicodeEscape(s, i, to);
  if (u < 0) return 0;
  if (u < 0xD800 || u > 0xDFFF || !unicodeErrors) return 6;
  // A surrogate must be the high half of a pair.
  const int32_t lo = u <= 0xDBFF ? unicodeEscape(s, i + 6, to) : -1;
  return lo >= 0xDC00 && lo <= 0xDFFF ? 12 : 0;
}

// Whether the parser reads the number s[from, end) within the floating-point range; only a
// number with an exponent or of 300 digits or more can be beyond it.
bool numberInRange(const char* s, int64_t from, int64_t end) {
  int64_t digits = 0;
  for (int64_t i = from; i < end; i++) {
    if (s[i] == 'e' || s[i] == 'E') digits = 300;
    if (s[i] >= '0' && s[i] <= '9') digits++;
  }
  double d;
  return digits < 300 || optdec::ParseReal(s + from, s + end, &d);
}

// The first index from i before to (or to) where s holds a quote, a backslash, a control byte
// or, when strict, a byte above 0x7f: the bytes of a string the check stops at. Eight bytes at a
// time while they lie before to.
int64_t stringStop(const char* s, int64_t i, int64_t to, bool strict) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= to; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    const uint64_t q = w ^ (kOnes * '"'), bs = w ^ (kOnes * '\\');
    uint64_t hit = ((q - kOnes) & ~q) | ((bs - kOnes) & ~bs) | ((w - kOnes * 0x20) & ~w);
    if (strict) hit |= w;
    if (hit & kHigh) break;
  }
  for (; i < to; i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (strict && c > 0x7f)) break;
  }
  return i;
}

// Whether the span s[from, to) is too short to hold a number of 300 digits and holds no byte
// the check below looks at twice: no backslash, no e or E, no control byte and, when strict, no
// byte above 0x7f. Most skipped values are such spans. Eight bytes at a time.
bool plainSpan(const char* s, int64_t from, int64_t to, bool strict) {
  if (to - from >= 300) return false;
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto has = [](uint64_t w, char c) {
    const uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x;
  };
  int64_t i = from;
  for (; i + 8 <= to; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    uint64_t hit = has(w, '\\') | has(w, 'e') | has(w, 'E') | ((w - kOnes * 0x20) & ~w);
    if (strict) hit |= w;
    if (hit & kHigh) return false;
  }
  for (; i < to; i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == 'e' || c == 'E' || c < 0x20 || (strict && c > 0x7f)) return false;
  }
  return true;
}

}  // namespace

bool nestsDeep(const char* s, int64_t from, int64_t to) {
  // Each level takes two bytes, and most long values open few containers.
  if (to - from <= 2 * kCheckedNesting) return false;
  if (std::count(s + from, s + to, '[') + std::count(s + from, s + to, '{') <= kCheckedNesting) {
    return false;
  }
  int64_t depth = 0;
  for (int64_t i = from; i < to; i++) {
    const char c = s[i];
    if (c == '"') {
      for (i++; i < to && s[i] != '"'; i++) {
        if (s[i] == '\\') i++;  // the escaped byte
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kCheckedNesting) return true;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return false;
}

bool needsParser(const char* s, int64_t from, int64_t to, uint64_t flags) {
  const bool strict = (flags & OptionValidateString) != 0;
  const bool unicodeErrors = (flags & OptionUseUnicodeErrors) != 0;
  if (plainSpan(s, from, to, strict)) return false;
  if (nestsDeep(s, from, to)) return true;
  bool inString = false;
  for (int64_t i = from; i < to; i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (strict && c > 0x7f) return true;
    if (inString) {
      const int64_t stop = stringStop(s, i, to, strict);
      if (stop != i) {
        i = stop - 1;
        continue;
      }
      if (c < 0x20) return true;
      if (c == '\\') {
        const int64_t n = acceptedEscape(s, i, to, unicodeErrors);
        if (n == 0) return true;
        i += n - 1;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c < 0x20 && !utils::IsSpace(c)) {
      return true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      int64_t end = i + 1;
      while (end < to && numberByte(s[end])) end++;
      if (!numberInRange(s, i, end)) return true;
      i = end - 1;
    }
  }
  return false;
}

extern "C" int64_t jitdec_skip_one(const native::types::TextRef* s, int64_t* p,
                                   native::types::StateMachine* m, uint64_t flags,
                                   uint64_t* suspect) {
  const int64_t start = native::Table().skip_one(s, p, m, flags & ~OptionNoValidateJSON);
  if (start >= 0 && *suspect == 0 && needsParser(s->buf, start, *p, flags)) *suspect = 1;
  return start;
}

}  // namespace brisa::internal::decoder::jitdec
