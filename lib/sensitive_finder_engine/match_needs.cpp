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

MatchNeeds ZeroWidth() { return MatchNeeds{}; }

MatchNeeds OneOf(const std::bitset<128>& ascii, bool nonAscii, size_t minBytes) {
  MatchNeeds n;
  n.minBytes = minBytes;
  n.anyByte = false;
  n.ascii = ascii;
  n.nonAscii = nonAscii;
  return n;
}

// Both, one after the other.
MatchNeeds Then(const MatchNeeds& a, const MatchNeeds& b) {
  MatchNeeds n = Width(b) < Width(a) ? b : a;
  n.minBytes = CappedSum(a.minBytes, b.minBytes);
  return n;
}

// Either one.
MatchNeeds Or(const MatchNeeds& a, const MatchNeeds& b) {
  MatchNeeds n;
  n.minBytes = std::min(a.minBytes, b.minBytes);
  if (!a.anyByte && !b.anyByte) {
    n.anyByte = false;
    n.ascii = a.ascii | b.ascii;
    n.nonAscii = a.nonAscii || b.nonAscii;
  }
  return n;
}

class Reader {
 public:
  explicit Reader(std::string_view exp) : s_(exp) {}

  std::optional<MatchNeeds> All() {
    std::optional<MatchNeeds> n = Alternation(0);
    if (!n || i_ != s_.size()) return std::nullopt;
    return n;
  }

 private:
  bool More() const { return i_ < s_.size(); }
  char Peek() const { return s_[i_]; }

  std::optional<MatchNeeds> Alternation(size_t depth) {
    if (depth > kMaxDepth) return std::nullopt;
    std::optional<MatchNeeds> all = Sequence(depth);
    while (all && More() && Peek() == '|') {
      i_++;
      std::optional<MatchNeeds> next = Sequence(depth);
      if (!next) return std::nullopt;
      all = Or(*all, *next);
    }
    return all;
  }

  std::optional<MatchNeeds> Sequence(size_t depth) {
    MatchNeeds all = ZeroWidth();
    while (More() && Peek() != '|' && Peek() != ')') {
      std::optional<MatchNeeds> atom = Atom(depth);
      if (!atom) return std::nullopt;
      std::optional<MatchNeeds> repeated = Repeats(*atom);
      if (!repeated) return std::nullopt;
      all = Then(all, *repeated);
    }
    return all;
  }

  // The repeat operators after an atom (one, then an optional "?" for the lazy form).
  std::optional<MatchNeeds> Repeats(MatchNeeds atom) {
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
    if (min == 0) return ZeroWidth();
    atom.minBytes = CappedProduct(atom.minBytes, min);
    return atom;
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

  std::optional<MatchNeeds> Atom(size_t depth) {
    char c = Peek();
    switch (c) {
      case '(': {
        i_++;
        if (s_.substr(i_).starts_with("?:")) {
          i_ += 2;
        } else if (More() && Peek() == '?') {
          return std::nullopt;  // flags and named groups
        }
        std::optional<MatchNeeds> inner = Alternation(depth + 1);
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
        return MatchNeeds{1, true, {}, false};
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
  std::optional<MatchNeeds> Literal() {
    base::DecodedRune r = base::DecodeRuneInString(s_.substr(i_));
    if (r.rune == base::kRuneError && r.size <= 1) return std::nullopt;
    i_ += r.size;
    std::bitset<128> ascii;
    if (r.rune < 0x80) ascii.set(r.rune);
    return OneOf(ascii, r.rune >= 0x80, r.size);
  }

  // The escapes of one-byte classes and punctuation; \b, \B, \A and \z match no byte.
  std::optional<MatchNeeds> Escape() {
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
  std::optional<MatchNeeds> Class() {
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
  std::optional<MatchNeeds> n = Reader(exp).All();
  return n ? *n : MatchNeeds{};
}

}  // namespace sensitive_finder_engine
