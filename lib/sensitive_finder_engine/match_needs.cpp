// Reading an RE2 expression for the needs of its matches: a small recursive reader of the
// syntax's common part (literals, classes, groups, alternation, repeats, the usual escapes). Any
// other construct gives up, and the whole expression then needs nothing.
#include "lib/sensitive_finder_engine/match_needs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "lib/base/utf8.h"

namespace sensitive_finder_engine {
namespace {

constexpr size_t kBytesCap = size_t{1} << 20;  // minimum lengths saturate here
constexpr size_t kMaxDepth = 64;               // nesting of groups followed

size_t CappedSum(size_t a, size_t b) { return std::min(kBytesCap, a + b); }
size_t CappedProduct(size_t a, size_t n) { return n != 0 && a > kBytesCap / n ? kBytesCap : std::min(kBytesCap, a * n); }

// How many bytes a needs set holds, to prefer the narrowest one of a sequence.
size_t Width(const MatchNeeds& n) { return n.anyByte ? SIZE_MAX : n.ascii.count() + (n.nonAscii ? 1 : 0); }

// A part of an expression: the needs of its matches and the ASCII digits they start and end with
// (every match of a part of digits only is digits from end to end).
struct Piece {
  MatchNeeds needs;
  bool allDigits = true;
  size_t leading = 0;
  size_t trailing = 0;
};

// A part that matches no byte.
Piece ZeroWidth() { return Piece{}; }

bool OnlyDigits(const std::bitset<128>& ascii) {
  std::bitset<128> digits;
  for (int c = '0'; c <= '9'; c++) digits.set(c);
  return ascii.any() && (ascii & ~digits).none();
}

// One character of a set.
Piece OneOf(const std::bitset<128>& ascii, bool nonAscii, size_t minBytes) {
  Piece p;
  p.needs.minBytes = minBytes;
  p.needs.anyByte = false;
  p.needs.ascii = ascii;
  p.needs.nonAscii = nonAscii;
  p.allDigits = !nonAscii && OnlyDigits(ascii);
  p.leading = p.trailing = p.needs.minDigitRun = p.allDigits ? 1 : 0;
  return p;
}

// Any one character.
Piece AnyChar() {
  Piece p;
  p.needs.minBytes = 1;
  p.allDigits = false;
  return p;
}

// Both, one after the other.
Piece Then(const Piece& a, const Piece& b) {
  Piece p;
  p.needs = Width(b.needs) < Width(a.needs) ? b.needs : a.needs;
  p.needs.minBytes = CappedSum(a.needs.minBytes, b.needs.minBytes);
  p.needs.minDigitRun =
      std::max({a.needs.minDigitRun, b.needs.minDigitRun, CappedSum(a.trailing, b.leading)});
  p.allDigits = a.allDigits && b.allDigits;
  p.leading = a.allDigits ? CappedSum(a.leading, b.leading) : a.leading;
  p.trailing = b.allDigits ? CappedSum(a.trailing, b.trailing) : b.trailing;
  return p;
}

// Either one.
Piece Or(const Piece& a, const Piece& b) {
  Piece p;
  p.needs.minBytes = std::min(a.needs.minBytes, b.needs.minBytes);
  if (!a.needs.anyByte && !b.needs.anyByte) {
    p.needs.anyByte = false;
    p.needs.ascii = a.needs.ascii | b.needs.ascii;
    p.needs.nonAscii = a.needs.nonAscii || b.needs.nonAscii;
  }
  p.needs.minDigitRun = std::min(a.needs.minDigitRun, b.needs.minDigitRun);
  p.allDigits = a.allDigits && b.allDigits;
  p.leading = std::min(a.leading, b.leading);
  p.trailing = std::min(a.trailing, b.trailing);
  return p;
}

// At least min times one after the other.
Piece Repeated(const Piece& a, size_t min) {
  if (min == 0) {
    Piece p;  // may match nothing, but digits only when a matches digits only
    p.allDigits = a.allDigits;
    return p;
  }
  Piece p = a;
  p.needs.minBytes = CappedProduct(a.needs.minBytes, min);
  if (a.allDigits) {
    p.leading = p.trailing = p.needs.minDigitRun = CappedProduct(a.leading, min);
  } else if (min >= 2) {
    p.needs.minDigitRun = std::max(a.needs.minDigitRun, CappedSum(a.trailing, a.leading));
  }
  return p;
}

class Reader {
 public:
  explicit Reader(std::string_view exp) : s_(exp) {}

  std::optional<Piece> All() {
    std::optional<Piece> n = Alternation(0);
    if (!n || i_ != s_.size()) return std::nullopt;
    return n;
  }

 private:
  bool More() const { return i_ < s_.size(); }
  char Peek() const { return s_[i_]; }

  std::optional<Piece> Alternation(size_t depth) {
    if (depth > kMaxDepth) return std::nullopt;
    std::optional<Piece> all = Sequence(depth);
    while (all && More() && Peek() == '|') {
      i_++;
      std::optional<Piece> next = Sequence(depth);
      if (!next) return std::nullopt;
      all = Or(*all, *next);
    }
    return all;
  }

  std::optional<Piece> Sequence(size_t depth) {
    Piece all = ZeroWidth();
    while (More() && Peek() != '|' && Peek() != ')') {
      std::optional<Piece> atom = Atom(depth);
      if (!atom) return std::nullopt;
      std::optional<Piece> repeated = Repeats(*atom);
      if (!repeated) return std::nullopt;
      all = Then(all, *repeated);
    }
    return all;
  }

  // The repeat operators after an atom (one, then an optional "?" for the lazy form).
  std::optional<Piece> Repeats(const Piece& atom) {
    if (!More()) return atom;
    size_t min = 1;
    char c = Peek();
    if (c == '*' || c == '?') {
      min = 0;
      i_++;
    } else if (c == '+') {
      i_++;
    } else if (c == '{') {
      std::optional<size_t> m = Counts();
      if (!m) return std::nullopt;
      min = *m;
    } else {
      return atom;
    }
    if (More() && Peek() == '?') i_++;
    if (More() && (Peek() == '*' || Peek() == '+' || Peek() == '?' || Peek() == '{')) return std::nullopt;
    return Repeated(atom, min);
  }

  // "{m}", "{m,}" or "{m,n}": m.
  std::optional<size_t> Counts() {
    size_t close = s_.find('}', i_);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view body = s_.substr(i_ + 1, close - i_ - 1);
    size_t comma = body.find(',');
    std::string_view first = body.substr(0, comma);
    size_t m = 0;
    if (!Number(first, m)) return std::nullopt;
    if (comma != std::string_view::npos) {
      std::string_view second = body.substr(comma + 1);
      size_t n = 0;
      if (!second.empty() && (!Number(second, n) || n < m)) return std::nullopt;
    }
    i_ = close + 1;
    return m;
  }

  static bool Number(std::string_view s, size_t& out) {
    if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    std::from_chars(s.data(), s.data() + s.size(), out);
    return true;
  }

  std::optional<Piece> Atom(size_t depth) {
    char c = Peek();
    switch (c) {
      case '(': {
        i_++;
        if (s_.substr(i_).starts_with("?:")) {
          i_ += 2;
        } else if (More() && Peek() == '?') {
          return std::nullopt;  // flags and named groups
        }
        std::optional<Piece> inner = Alternation(depth + 1);
        if (!inner || !More() || Peek() != ')') return std::nullopt;
        i_++;
        return inner;
      }
      case '[':
        return Class();
      case '\\':
        return Escape();
      case '.':
        i_++;
        return AnyChar();
      case '^':
      case '$':
        i_++;
        return ZeroWidth();
      case ')':
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']':
        return std::nullopt;
      default:
        return Literal();
    }
  }

  // One character as itself.
  std::optional<Piece> Literal() {
    base::DecodedRune r = base::DecodeRuneInString(s_.substr(i_));
    if (r.rune == base::kRuneError && r.size <= 1) return std::nullopt;
    i_ += r.size;
    std::bitset<128> ascii;
    if (r.rune < 0x80) ascii.set(r.rune);
    return OneOf(ascii, r.rune >= 0x80, r.size);
  }

  // The escapes of one-byte classes and punctuation; \b, \B, \A and \z match no byte.
  std::optional<Piece> Escape() {
    if (i_ + 1 >= s_.size()) return std::nullopt;
    char e = s_[i_ + 1];
    i_ += 2;
    std::bitset<128> set;
    if (EscapeClass(e, set)) return OneOf(set, false, 1);
    if (e == 'b' || e == 'B' || e == 'A' || e == 'z') return ZeroWidth();
    bool alnum = (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9');
    if (alnum || static_cast<unsigned char>(e) >= 0x80) return std::nullopt;
    set.set(static_cast<unsigned char>(e));
    return OneOf(set, false, 1);
  }

  // \d, \w and \s: ASCII classes.
  static bool EscapeClass(char e, std::bitset<128>& set) {
    if (e == 'd' || e == 'w') {
      for (int c = '0'; c <= '9'; c++) set.set(c);
    }
    if (e == 'w') {
      for (int c = 'a'; c <= 'z'; c++) set.set(c), set.set(c - 'a' + 'A');
      set.set('_');
    }
    if (e == 's') {
      for (char c : {'\t', '\n', '\f', '\r', ' '}) set.set(static_cast<unsigned char>(c));
    }
    return e == 'd' || e == 'w' || e == 's';
  }

  // A bracket class of characters, ranges and the one-byte class escapes (not negated).
  std::optional<Piece> Class() {
    i_++;
    if (!More() || Peek() == '^' || Peek() == ']') return std::nullopt;
    std::bitset<128> ascii;
    bool nonAscii = false;
    char32_t lowest = base::kMaxRune + 1;
    while (More() && Peek() != ']') {
      if (Peek() == '[') return std::nullopt;  // [:name:] classes
      if (Peek() == '\\') {
        if (i_ + 1 >= s_.size()) return std::nullopt;
        char e = s_[i_ + 1];
        std::bitset<128> set;
        bool punctuation = static_cast<unsigned char>(e) < 0x80 && !std::isalnum(static_cast<unsigned char>(e));
        if (punctuation) {
          set.set(static_cast<unsigned char>(e));
        } else if (!EscapeClass(e, set)) {
          return std::nullopt;
        }
        i_ += 2;
        ascii |= set;
        lowest = std::min<char32_t>(lowest, 0);
        continue;
      }
      std::optional<char32_t> from = ClassChar();
      if (!from) return std::nullopt;
      char32_t to = *from;
      if (s_.substr(i_).starts_with("-") && i_ + 1 < s_.size() && s_[i_ + 1] != ']') {
        i_++;
        if (Peek() == '\\' || Peek() == '[') return std::nullopt;
        std::optional<char32_t> end = ClassChar();
        if (!end || *end < *from) return std::nullopt;
        to = *end;
      }
      for (char32_t c = *from; c <= to && c < 0x80; c++) ascii.set(c);
      if (to >= 0x80) nonAscii = true;
      lowest = std::min(lowest, *from);
    }
    if (!More()) return std::nullopt;
    i_++;
    size_t minBytes = lowest < 0x80 ? 1 : lowest < 0x800 ? 2 : lowest < 0x10000 ? 3 : 4;
    return OneOf(ascii, nonAscii, minBytes);
  }

  std::optional<char32_t> ClassChar() {
    base::DecodedRune r = base::DecodeRuneInString(s_.substr(i_));
    if (r.rune == base::kRuneError && r.size <= 1) return std::nullopt;
    i_ += r.size;
    return r.rune;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

MatchNeeds MatchNeeds::Of(std::string_view exp) {
  std::optional<Piece> p = Reader(exp).All();
  return p ? p->needs : MatchNeeds{};
}

}  // namespace sensitive_finder_engine
