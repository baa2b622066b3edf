/*
 * Turns JSON text into a flat tape of nodes in document order, in one pass and without recursion.
 * The constructor copies the text into a padded buffer, taking storage from a pool that the
 * destructor refills. parse() walks that buffer with an explicit stack of open containers,
 * unescaping strings in place and converting numbers as it meets them. The scanners pass the read
 * position along by reference and return a code, setting cur_ themselves when they fail.
 * Afterwards fixError() makes a message from code and cur_, and InputPos() maps cur_ back to the
 * caller's bytes.
 */
#include "lib/brisa/internal/decoder/optdec/parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/base/utf8.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/brisa/utf8/utf8.h"

namespace brisa::internal::decoder::optdec {

// Indexed directly by the parser's return code in fixError(), so the order must match the BRISA_
// codes.
const std::string_view ParsingErrors[16] = {
    "ok",
    "control chars in string",
    "invalid escaped chars in string",
    "invalid number",
    "float infinity",
    "eof",
    "invalid chars",
    "expect a json key",
    "expect a `:`",
    "expect a `,` or `}`",
    "expect a `,` or `]`",
    "failed in json visitor",
    "invalid escaped unicodes",
    "invalid literal(true/false/null)",
    "json is exceeded max depth 4096, cause stack overflow",
    "json container has more than 16777215 children, or text is 4 GiB or more",
};

namespace {

// Lets the scanners run without bounds checks. The first x ends runs of spaces, digits and
// literals, and keeps a final backslash from escaping the quote after it; the quote ends an
// unterminated string; the zero bytes leave room for eight-byte reads.
constexpr char kPadding[64] = {'x', '"', 'x'};

// Stops at the first byte that is no hex digit, so an escape cut off by the end of the text fails
// on the padding's x. On failure *out is left as it was.
inline bool Hex4(const char* p, uint32_t* out) {
  uint32_t v = 0;
  for (int k = 0; k < 4; k++) {
    int h = utils::HexValue(static_cast<uint8_t>(p[k]));
    if (h < 0) return false;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  *out = v;
  return true;
}

inline char* PutUTF8(char* w, uint32_t r) { return w + utils::PutUTF8(r, w); }

// Parse buffers and tapes kept per thread for the next parse (the parser pool).
struct Storage {
  std::string buf;
  std::vector<node> nodes;
};
constexpr size_t kPoolKeep = 4;
// Applied to the text buffer and the tape separately, so one pooled Storage can hold up to twice
// this.
constexpr size_t kPoolMaxBytes = size_t{64} << 20;
thread_local std::vector<Storage> tlsPool;

}  // namespace

// Never allocates: the pool's room is made before a parser takes its storage (below). A decode
// that ran out of memory keeps nothing for the next one.
Parser::~Parser() {
  // Comparing counts rather than testing for any exception in flight lets a parser that ends
  // normally inside another object's unwinding still return its storage.
  if (std::uncaught_exceptions() > uncaught_) return;
  if (tlsPool.size() >= tlsPool.capacity()) return;
  // Capacity counts here, not size: it is what the thread would go on holding after one huge text.
  if (buf_.capacity() > kPoolMaxBytes || nodes_.capacity() * sizeof(node) > kPoolMaxBytes) return;
  // Needed beside the capacity test, since reserve() may give more room than was asked for.
  if (tlsPool.size() >= kPoolKeep) return;
  tlsPool.push_back(Storage{std::move(buf_), std::move(nodes_)});
}

// start must not lie past the end of text, or substr throws. All later positions count from start,
// not from the beginning of text.
Parser::Parser(std::string_view text, int64_t start, uint64_t options, bool isEface)
    : options_(options), isEface_(isEface) {
  std::string_view src = text.substr(static_cast<size_t>(start));
  src_ = src;
  // The whole text is checked but only the part from start is corrected. json_ then views owned_,
  // which must stay unchanged while json_ is in use.
  if ((options & OptionValidateString) && !utf8::ValidateString(text)) {
    owned_ = utf8::CorrectWith(std::string(), src, "\xEF\xBF\xBD");
    utf8inv_ = true;
    json_ = owned_;
  } else {
    json_ = src;
  }
  tlsPool.reserve(kPoolKeep);  // so that the destructor hands its storage back without allocating
  if (!tlsPool.empty()) {
    buf_ = std::move(tlsPool.back().buf);
    nodes_ = std::move(tlsPool.back().nodes);
    tlsPool.pop_back();
    buf_.clear();
    nodes_.clear();
  }
  // The copy is needed because scanString() overwrites the buffer while unescaping; json_ keeps
  // the unmodified text for error messages.
  buf_.reserve(json_.size() + sizeof(kPadding));
  buf_.append(json_);
  buf_.append(kPadding, sizeof(kPadding));
  end_ = static_cast<int64_t>(json_.size());
  // Small texts get room for their densest form: [1,1,1] has 7 bytes and 4 nodes, and 7 / 2 + 2 is
  // 5. That guess stops at 65536 nodes, after which an eighth of the text size takes over once it
  // is larger.
  nodes_.reserve(std::max<size_t>(json_.size() / 8 + 16, std::min<size_t>(json_.size() / 2 + 2, 65536)));
}

// For the input FF 31 (hex) the corrected text has four bytes, so a cur_ of 4 comes back as 2. A
// cur_ inside a replacement maps to just past the invalid byte.
int64_t Parser::InputPos() const {
  if (!utf8inv_) return cur_;
  // Each invalid byte became the three bytes of U+FFFD; walk both texts together.
  int64_t in = 0, out = 0;
  const int64_t n = static_cast<int64_t>(src_.size());
  while (out < cur_ && in < n) {
    base::DecodedRune d = base::DecodeRuneInString(src_.substr(static_cast<size_t>(in)));
    // The size tells an invalid byte from a genuine U+FFFD in the input, which decodes to the same
    // rune but takes three bytes on both sides.
    bool invalid = d.rune == base::kRuneError && d.size <= 1;
    in += invalid ? 1 : static_cast<int64_t>(d.size);
    out += invalid ? 3 : static_cast<int64_t>(d.size);
  }
  return in;
}

// For a stray character cur_ is one past it, so pos - 1 points at it: in "[1 2]" the 2 is at 3 and
// cur_ is 4. The position refers to the corrected text, not to the caller's input.
base::Error Parser::fixError(int code) const {
  if (code == BRISA_OK) return nullptr;
  int64_t pos = cur_;
  if (pos == 0) code = BRISA_EOF;
  return errors::ErrorMsg(json_, pos - 1, std::string(ParsingErrors[code]));
}

void Parser::skipSpace(int64_t& i) const {
  const char* b = buf_.data();
  while (utils::IsSpace(static_cast<uint8_t>(b[i]))) i++;
}

// A string without escapes stays where it is and its node records offset and length. Otherwise the
// text is compacted in place: the write pointer never passes the read position, because every
// escape shrinks (two bytes to one, six to at most three, a surrogate pair's twelve to four).
int Parser::scanString(int64_t& i, bool isKey, bool top) {
  // i is just past the opening quote.
  char* b = buf_.data();
  const bool checkCtl = options_ & OptionValidateString;
  // A lone surrogate escape is an error instead of U+FFFD.
  const bool unicodeErrors = options_ & OptionUseUnicodeErrors;
  int64_t begin = i;
  int64_t r = i;
  // Eight bytes at a time while none is a quote, a backslash or (when checked) a control byte;
  // the padding's quote stops the scan before the buffer ends.
  for (;;) {
    uint64_t w;
    std::memcpy(&w, b + r, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    uint64_t q = w ^ (kOnes * '"'), bs = w ^ (kOnes * '\\');
    // A byte equal to the quote or backslash is zero after the xor, and subtracting 1 then sets
    // its high bit. Borrows can flag bytes above a real match too, which is harmless: the byte
    // loop below looks again from r.
    uint64_t hit = ((q - kOnes) & ~q) | ((bs - kOnes) & ~bs);
    // Flags bytes below 0x20: 0x1F - 0x20 wraps to 0xFF. The ~w keeps bytes from 0x80 up, such as
    // those of UTF-8 sequences, from counting.
    if (checkCtl) hit |= (w - kOnes * 0x20) & ~w;
    if (hit & kHigh) break;
    r += 8;
  }
  for (;;) {
    char c = b[r];
    if (c == '"' || c == '\\') break;
    if (checkCtl && static_cast<unsigned char>(c) < 0x20) {
      cur_ = r;
      return BRISA_CONTROL_CHAR;
    }
    r++;
  }
  if (b[r] == '"') {
    write(KString, begin, static_cast<uint64_t>(r - begin));
    i = r + 1;
  } else {
    char* w = b + r;
    for (;;) {
      char c = b[r];
      if (c == '"') break;
      if (c != '\\') {
        if (checkCtl && static_cast<unsigned char>(c) < 0x20) {
          cur_ = r;
          return BRISA_CONTROL_CHAR;
        }
        *w++ = c;
        r++;
        continue;
      }
      char e = b[r + 1];
      switch (e) {
        case '"': *w++ = '"'; r += 2; continue;
        case '\\': *w++ = '\\'; r += 2; continue;
        case '/': *w++ = '/'; r += 2; continue;
        case 'b': *w++ = '\b'; r += 2; continue;
        case 'f': *w++ = '\f'; r += 2; continue;
        case 'n': *w++ = '\n'; r += 2; continue;
        case 'r': *w++ = '\r'; r += 2; continue;
        case 't': *w++ = '\t'; r += 2; continue;
        // Leaves only the switch, for the code below; the other escapes continue the outer loop.
        case 'u': break;
        default:
          cur_ = r + 2;
          return BRISA_INVALID_ESCAPED;
      }
      uint32_t u;
      if (!Hex4(b + r + 2, &u)) {
        cur_ = r + 2;
        return BRISA_INVALID_ESCAPED_UTF;
      }
      r += 6;
      if (u >= 0xD800 && u <= 0xDBFF && b[r] == '\\' && b[r + 1] == 'u') {
        uint32_t lo;
        if (!Hex4(b + r + 2, &lo)) {
          cur_ = r + 2;
          return BRISA_INVALID_ESCAPED_UTF;
        }
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          w = PutUTF8(w, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          r += 6;
          continue;
        }
        if (unicodeErrors) {
          cur_ = r;
          return BRISA_INVALID_ESCAPED_UTF;
        }
        w = PutUTF8(w, 0xFFFD);  // the second unit is handled by itself
        continue;
      }
      if (u >= 0xD800 && u <= 0xDFFF) {
        if (unicodeErrors) {
          cur_ = r;
          return BRISA_INVALID_ESCAPED_UTF;
        }
        u = 0xFFFD;
      }
      w = PutUTF8(w, u);
    }
    write(KStringEscaped, begin, static_cast<uint64_t>(w - (b + begin)));
    i = r + 1;
  }
  if (!isKey) {
    stat_.str++;
    // r at or past end_ means the padding's quote ended the string. Only a top-level string needs
    // this test: inside a container the caller goes on to find the padding's x where it wants a
    // colon, a comma or a closing bracket.
    if (top && r >= end_) {
      cur_ = i;
      return BRISA_EOF;
    }
  }
  return BRISA_OK;
}

// Expects digits only and gives 0 for an empty range. Stopping at cap keeps x from overflowing
// however long the exponent is, and leading zeros do no harm.
int64_t ExponentValue(const char* s, const char* e, int64_t cap) {
  int64_t x = 0;
  for (; s < e; s++) {
    x = x * 10 + (*s - '0');
    if (x >= cap) return cap;
  }
  return x;
}

// False means the number is infinite as a double; one too small becomes a signed zero or a
// subnormal and is accepted.
bool ParseReal(const char* s, const char* e, double* d) {
  // From an exponent of a billion on, a mantissa that is not zero (of any text shorter than a
  // billion digits) leaves the number beyond the range: infinity, refused, or zero.
  constexpr int64_t kBeyondRange = 1000000000;
  const char* exp = s;
  bool mantissaZero = true;
  for (; exp < e && *exp != 'e' && *exp != 'E'; exp++) {
    if (*exp >= '1' && *exp <= '9') mantissaZero = false;
  }
  // A zero mantissa must skip this shortcut: 0e9999999999 is 0, not infinity.
  if (exp < e && !mantissaZero) {
    const char* digits = exp + 1;
    const bool expNeg = digits < e && *digits == '-';
    if (digits < e && (*digits == '-' || *digits == '+')) digits++;
    if (ExponentValue(digits, e, kBeyondRange) == kBeyondRange) {
      if (!expNeg) return false;
      *d = *s == '-' ? -0.0 : 0.0;
      return true;
    }
  }
  auto res = std::from_chars(s, e, *d);
  // from_chars reports overflow and underflow alike and leaves *d unset. strtod tells them apart,
  // 1e400 giving infinity and 1e-400 zero, but needs a terminated copy.
  if (res.ec == std::errc::result_out_of_range) {
    std::string copy(s, static_cast<size_t>(e - s));
    *d = std::strtod(copy.c_str(), nullptr);
  }
  return !std::isinf(*d);
}

int Parser::scanNumber(int64_t& i) {
  const char* b = buf_.data();
  int64_t s = i, p = i;
  bool neg = false;
  if (b[p] == '-') {
    neg = true;
    p++;
  }
  if (p >= end_ || !(b[p] >= '0' && b[p] <= '9')) {
    cur_ = p + 1;
    return BRISA_INVALID_NUM;
  }
  int64_t digits = p;
  // A leading zero ends the integer part, so [01] reads 0 and then fails in parse() for want of a
  // comma.
  if (b[p] == '0') {
    p++;
  } else {
    while (p < end_ && b[p] >= '0' && b[p] <= '9') p++;
  }
  int64_t intEnd = p;
  bool isFloat = false;
  if (p < end_ && b[p] == '.') {
    isFloat = true;
    p++;
    if (p >= end_ || !(b[p] >= '0' && b[p] <= '9')) {
      cur_ = p + 1;
      return BRISA_INVALID_NUM;
    }
    while (p < end_ && b[p] >= '0' && b[p] <= '9') p++;
  }
  if (p < end_ && (b[p] == 'e' || b[p] == 'E')) {
    isFloat = true;
    p++;
    if (p < end_ && (b[p] == '+' || b[p] == '-')) p++;
    if (p >= end_ || !(b[p] >= '0' && b[p] <= '9')) {
      cur_ = p + 1;
      return BRISA_INVALID_NUM;
    }
    while (p < end_ && b[p] >= '0' && b[p] <= '9') p++;
  }
  stat_.number++;
  i = p;
  // The number stays as text, offset and length, so its range is not checked here and 1e999
  // passes.
  if ((options_ & OptionUseNumber) && isEface_) {
    write(KRawNumber, s, static_cast<uint64_t>(p - s));
    return BRISA_OK;
  }
  if (!isFloat) {
    uint64_t v = 0;
    bool over = false;
    for (int64_t k = digits; k < intEnd; k++) {
      uint64_t d = static_cast<uint64_t>(b[k] - '0');
      // Tests v * 10 + d before it can wrap. With v = 1844674407370955161, a d of 5 gives exactly
      // UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160 and stops.
      if (v > (UINT64_MAX - d) / 10) {
        over = true;
        break;
      }
      v = v * 10 + d;
    }
    if (!over && !neg) {
      write(KUint, s, v);
      return BRISA_OK;
    }
    // The bound admits -9223372036854775808, and the subtraction yields the two's complement bits.
    // -0 becomes a KSint of 0. Integers outside both ranges fall through and are stored as
    // doubles.
    if (!over && neg && v <= (uint64_t{1} << 63)) {
      write(KSint, s, static_cast<uint64_t>(0) - v);
      return BRISA_OK;
    }
  }
  double d;
  if (!ParseReal(b + s, b + p, &d)) {
    cur_ = p;
    return BRISA_FLOAT_INF;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  write(KReal, s, bits);
  return BRISA_OK;
}

int Parser::parseValue(int64_t& i) {
  const char* b = buf_.data();
  char c = b[i];
  switch (c) {
    case '"':
      i++;
      return scanString(i, false, true);
    case 't':
    case 'f':
    case 'n': {
      const char* lit = c == 't' ? "true" : c == 'f' ? "false" : "null";
      uint8_t kind = c == 't' ? KTrue : c == 'f' ? KFalse : KNull;
      int64_t start = i;
      // What follows the literal is not looked at: in [nullx] the x is refused by parse() as a
      // missing comma.
      for (const char* q = lit; *q; q++, i++) {
        if (b[i] != *q) {
          cur_ = i + 1;
          return BRISA_INVALID_LITERAL;
        }
      }
      write(kind, start, 0);
      return BRISA_OK;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return scanNumber(i);
      cur_ = i + 1;
      return BRISA_INVALID_CHAR;
  }
}

// Stops after the first complete value and leaves cur_ just past it; text behind it is not
// examined.
int Parser::parse() {
  if (static_cast<uint64_t>(json_.size()) > MaxTextSize) {
    cur_ = 0;
    return BRISA_TOO_MANY_CHILDREN;
  }
  struct Open {
    // An index, not a pointer, as the tape may move while it grows.
    size_t index;
    uint64_t children;
    bool object;
  };
  std::vector<Open> stack;
  const char* b = buf_.data();
  int64_t i = 0;
  skipSpace(i);
  // Parses one value at i: a scalar is written, a container is opened.
  auto value = [&](bool top) -> int {
    char c = b[i];
    if (c == '[' || c == '{') {
      if (stack.size() >= static_cast<size_t>(MaxDepth)) {
        cur_ = i + 1;
        return BRISA_STACK_OVERFLOW;
      }
      // The value is a placeholder, filled in when the container closes and its extent is known.
      write(c == '[' ? KArray : KObject, i, 0);
      stack.push_back(Open{nodes_.size() - 1, 0, c == '{'});
      if (stack.size() > stat_.max_depth) stat_.max_depth = static_cast<uint32_t>(stack.size());
      i++;
      return -1;  // opened
    }
    if (c == '"') {
      i++;
      return scanString(i, false, top);
    }
    return parseValue(i);
  };
  int rc = value(true);
  if (rc >= 0) {
    if (rc == BRISA_OK) cur_ = i;
    return rc;
  }
  // Inside containers: `justOpened` says the innermost container has no child yet.
  bool justOpened = true;
  for (;;) {
    // Good for this round only: value() may push onto the stack and move its elements.
    Open& top = stack.back();
    skipSpace(i);
    char c = b[i];
    bool close = false;
    // A closing bracket counts only here or in place of a comma. After a comma a child must
    // follow, so [1,] fails in parseValue() and {"a":1,} for want of a key.
    if (justOpened) {
      if (c == (top.object ? '}' : ']')) close = true;
    } else {
      if (c == ',') {
        i++;
        skipSpace(i);
      } else if (c == (top.object ? '}' : ']')) {
        close = true;
      } else {
        cur_ = i + 1;
        return top.object ? BRISA_EXPECT_OBJ_COMMA_OR_END : BRISA_EXPECT_ARR_COMMA_OR_END;
      }
    }
    if (close) {
      i++;
      node& n = nodes_[top.index];
      // Includes the container's own node, so it is the distance to whatever follows the
      // container. [1,2] occupies 3 with 2 children; {"a":1} also occupies 3, but has 1 child, as
      // a key and its value count once.
      uint64_t occupied = nodes_.size() - top.index;
      n.typ &= ~(uint64_t{0xFFFFFF} << 8);
      n.val = occupied << ConLenBits | top.children;
      if (top.object) {
        stat_.object++;
        stat_.object_keys += static_cast<uint32_t>(top.children);
      } else {
        stat_.array++;
        stat_.array_elems += static_cast<uint32_t>(top.children);
      }
      stack.pop_back();
      if (stack.empty()) {
        cur_ = i;
        return BRISA_OK;
      }
      justOpened = false;
      continue;
    }
    if (top.children >= MaxChildren) {
      cur_ = i + 1;
      return BRISA_TOO_MANY_CHILDREN;
    }
    if (top.object) {
      if (b[i] != '"') {
        cur_ = i + 1;
        return BRISA_EXPECT_KEY;
      }
      i++;
      int krc = scanString(i, true, false);
      if (krc != BRISA_OK) return krc;
      skipSpace(i);
      if (b[i] != ':') {
        cur_ = i + 1;
        return BRISA_EXPECT_COLON;
      }
      i++;
      skipSpace(i);
    }
    // Must come before value(), which can leave top dangling.
    top.children++;
    justOpened = false;
    rc = value(false);
    if (rc > 0) return rc;
    // The child just opened is now the innermost container and may close at once.
    if (rc < 0) justOpened = true;
  }
}

}  // namespace brisa::internal::decoder::optdec
