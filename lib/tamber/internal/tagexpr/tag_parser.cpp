// Tag value syntax: items separated by ";" (quotes counted per segment), "name:expr" items,
// and the shared paired-symbol reader and white-space trimmers.
#include "lib/tamber/internal/tagexpr/tag_parser.h"

#include "lib/base/fmt.h"
#include "lib/base/utf8.h"

namespace tamber::internal::tagexpr {

// Cuts a tag value into named expression texts. parseTag works on its own copy of the value and
// calls readOneExpr until that returns an empty item; a successful call takes one item off the
// front, and splitExpr then separates the item's name from its text. The trimmers and
// readPairedSymbol only move the ends of a caller's string_view, so the bytes under it must stay
// alive. Bad syntax ends parseTag with an error and no partial table.
bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view& trimLeftSpace(std::string_view& s) {
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRuneInString(s);
    if (!IsUnicodeSpace(d.rune) || (d.rune == base::kRuneError && d.size == 1)) break;
    // Removing the rune's full byte length takes a multi-byte space such as U+3000 off in one
    // step.
    s.remove_prefix(d.size);
  }
  return s;
}

namespace {

// The last rune of s and its size; {RuneError, 1} for an invalid ending.
base::DecodedRune LastRune(std::string_view s) {
  // s must not be empty, or size() - 1 wraps around. The scan back over continuation bytes goes at
  // most three bytes before the last one, since a UTF-8 rune has at most four.
  size_t start = s.size() - 1;
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  base::DecodedRune d = base::DecodeRuneInString(s.substr(start));
  // A rune that ends before s does means the tail is not one whole rune; RuneError is no space, so
  // trimRightSpace stops there.
  if (start + d.size != s.size()) return {base::kRuneError, 1};
  return d;
}

}  // namespace

std::string_view& trimRightSpace(std::string_view& s) {
  while (!s.empty()) {
    base::DecodedRune d = LastRune(s);
    if (!IsUnicodeSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

namespace {

struct RuneMatch {
  bool real = false;
  bool escaped = false;
};

// Whether b is an unescaped (real) or escaped occurrence of a.
RuneMatch equalRune(char32_t a, char32_t b, char32_t last1, char32_t last2) {
  if (a != b) return {};
  // With one backslash before it the symbol is escaped; with two, last1 and last2 are both
  // backslashes and the symbol counts as real.
  bool escaped = last1 == '\\' && last2 != '\\';
  return {!escaped, escaped};
}

}  // namespace

// For "(a(b)c)d" the inner "(" raises leftLevel to 1 and the first ")" raises rightLevel to 1, so
// the second ")" finds the levels equal and closes: the result is "a(b)c" and text becomes "d".
std::optional<std::string> readPairedSymbol(std::string_view& text, char left, char right) {
  if (text.empty() || text[0] != left) return std::nullopt;
  std::string_view c = text.substr(1);
  char32_t last1 = static_cast<unsigned char>(left);
  char32_t last2 = 0xFFFFFFFF;  // none
  int leftLevel = 0, rightLevel = 0;
  std::vector<size_t> escapes;
  size_t i = 0;
  while (i < c.size()) {
    base::DecodedRune d = base::DecodeRuneInString(c.substr(i));
    char32_t r = d.rune;
    // The closing symbol is tested first, so when left and right are the same, as with quotes, the
    // next unescaped one closes the span.
    RuneMatch m = equalRune(static_cast<unsigned char>(right), r, last1, last2);
    if (m.real) {
      if (leftLevel == rightLevel) {
        std::string out;
        out.reserve(i);
        size_t next = 0;
        for (size_t x : escapes) {
          // Copies the stretch up to a recorded backslash and resumes just after it, which drops
          // the backslash and keeps the symbol.
          out.append(c.substr(next, x - next));
          next = x + 1;
        }
        out.append(c.substr(next, i - next));
        text = c.substr(i + 1);
        return out;
      }
      rightLevel++;
    } else if (m.escaped) {
      escapes.push_back(i - 1);
    } else {
      RuneMatch l = equalRune(static_cast<unsigned char>(left), r, last1, last2);
      if (l.real) {
        leftLevel++;
      } else if (l.escaped) {
        escapes.push_back(i - 1);
      }
    }
    last2 = last1;
    last1 = r;
    i += d.size;
  }
  return std::nullopt;
}

base::Result<std::string> readOneExpr(std::string& remaining) {
  std::string_view r = remaining;
  // Blanks are trimmed once, before the leading separators go, so "; ;a" still yields a blank
  // item; parseTag skips those.
  trimRightSpace(trimLeftSpace(r));
  while (!r.empty() && r[0] == ';') r.remove_prefix(1);
  if (r.empty()) {
    remaining.clear();
    return std::string();
  }
  std::string s(r);
  if (s.back() != ';') s.push_back(';');
  // Escaped quotes do not count; the counting copy keeps every byte position.
  std::string counting = s;
  for (size_t i = 0; i + 1 < counting.size(); i++) {
    if (counting[i] == '\\' && counting[i + 1] == '\'') {
      counting[i] = '\x01';
      counting[i + 1] = '\x01';
      i++;
    }
  }
  // e ends up as the index of the ";" that closes the item. For "a;b" the text becomes "a;b;", the
  // first segment "a;" moves e from -1 to 1, the item is "a" and "b;" remains.
  long long e = -1;
  int p = 0;
  size_t start = 0;
  while (start <= counting.size()) {
    size_t semi = counting.find(';', start);
    size_t end = semi == std::string::npos ? counting.size() : semi + 1;
    std::string_view seg(counting.data() + start, end - start);
    e += static_cast<long long>(seg.size());
    int q = 0;
    for (char ch : seg) q += ch == '\'';
    if ((q + p) % 2 == 0) {
      std::string item = s.substr(0, static_cast<size_t>(e));
      remaining = s.substr(static_cast<size_t>(e) + 1);
      return item;
    }
    if (q > 0) p++;
    if (semi == std::string::npos) break;
    start = end;
  }
  return base::Errorf("syntax error: %q unclosed single quote \"'\"", s);
}

namespace {

bool IsNameChar(char c) {
  return c == '@' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

}  // namespace

// "min:$>1" gives "min" and "$>1". Without a colon right after the name characters and optional
// blanks, the whole item is the text and the name is the default; a leading colon also gives the
// default name.
std::pair<std::string, std::string> splitExpr(std::string_view item) {
  trimRightSpace(trimLeftSpace(item));
  size_t n = 0;
  while (n < item.size() && IsNameChar(item[n])) n++;
  std::string_view rest = item.substr(n);
  trimRightSpace(trimLeftSpace(rest));
  if (rest.empty() || rest[0] != ':') {
    return {std::string(kDefaultExprName), std::string(item)};
  }
  std::string_view name = n == 0 ? kDefaultExprName : item.substr(0, n);
  return {std::string(name), std::string(rest.substr(1))};
}

base::Result<NameTable> parseTag(std::string_view tag) {
  std::string remaining(tag);
  NameTable table;
  for (;;) {
    auto item = readOneExpr(remaining);
    if (!item.ok()) return item.err();
    if (item->empty()) return table;
    std::string_view blank = *item;
    if (trimLeftSpace(blank).empty()) continue;  // blanks between separators
    auto [name, text] = splitExpr(*item);
    if (text.empty()) {
      return base::Errorf("syntax error: %q expression string can not be empty", tag);
    }
    for (const auto& entry : table) {
      // Two unnamed items collide here too, as both carry the default name: "$>1;$<9" is an error.
      if (entry.first == name) {
        return base::Errorf("syntax error: %q duplicate expression name %q", tag, name);
      }
    }
    table.emplace_back(std::move(name), std::move(text));
  }
}

}  // namespace tamber::internal::tagexpr
