// Quoting half of the Go-compatible strconv: Quote, QuoteRune, Unquote.
#include "lib/base/strconv.h"
#include "lib/base/utf8.h"

namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kLowerHex[b >> 4]);
  out.push_back(kLowerHex[b & 0xF]);
}

// Go's appendEscapedRune.
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // This test precedes IsPrint because the quote and the backslash are printable themselves. Only
  // the quote in use is escaped, so an apostrophe stays plain inside double quotes.
  if (r == static_cast<char32_t>(quote) || r == '\\') {  // always backslashed
    out.push_back('\\');
    AppendRune(out, r);
    return;
  }
  if (ascii_only) {
    if (r < kRuneSelf && IsPrint(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  }
}

void AppendQuotedWith(std::string& out, std::string_view s, char quote, bool ascii_only) {
  // Room for the unescaped case, input plus two quotes; escapes may still make the string grow.
  out.reserve(out.size() + s.size() + 2);
  out.push_back(quote);
  while (!s.empty()) {
    char32_t r = static_cast<unsigned char>(s[0]);
    size_t width = 1;
    if (r >= kRuneSelf) {
      DecodedRune d = DecodeRuneInString(s);
      r = d.rune;
      width = d.size;
    }
    // A width of 1 with kRuneError marks a byte that is not valid UTF-8, written as \xff for 0xFF.
    // A real U+FFFD in the input is three bytes wide and is treated as an ordinary rune.
    if (width == 1 && r == kRuneError) {
      AppendHexByte(out, static_cast<unsigned char>(s[0]));
    } else {
      AppendEscapedRune(out, r, quote, ascii_only);
    }
    s.remove_prefix(width);
  }
  out.push_back(quote);
}

void AppendQuotedRuneWith(std::string& out, char32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  out.push_back('\'');
  AppendEscapedRune(out, r, '\'', ascii_only);
  out.push_back('\'');
}

// Stores the digit's value in *v and returns true; for any other character it returns false and
// leaves *v unset.
bool Unhex(char c, char32_t* v) {
  if (c >= '0' && c <= '9') {
    *v = static_cast<char32_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *v = static_cast<char32_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *v = static_cast<char32_t>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) { AppendQuotedWith(out, s, '"', false); }
void AppendQuoteToASCII(std::string& out, std::string_view s) {
  AppendQuotedWith(out, s, '"', true);
}
void AppendQuoteRune(std::string& out, char32_t r) { AppendQuotedRuneWith(out, r, false); }
void AppendQuoteRuneToASCII(std::string& out, char32_t r) { AppendQuotedRuneWith(out, r, true); }

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuote(out, s);
  return out;
}

std::string QuoteToASCII(std::string_view s) {
  std::string out;
  AppendQuoteToASCII(out, s);
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out;
  AppendQuoteRune(out, r);
  return out;
}

std::string QuoteRuneToASCII(char32_t r) {
  std::string out;
  AppendQuoteRuneToASCII(out, r);
  return out;
}

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRuneInString(s);
    s.remove_prefix(d.size);
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;  // a byte order mark is invisible
      continue;
    }
    // Only one-byte results get this far, so kRuneError here means an invalid byte, not an encoded
    // U+FFFD.
    if (d.rune == kRuneError) return false;
    // Newline is refused along with the other control characters, although Unquote accepts it
    // inside a raw literal.
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

Result<UnquotedChar> UnquoteChar(std::string_view s, char quote) {
  if (s.empty()) return ErrSyntax;
  const char c = s[0];
  // A bare closing quote ends the literal and is not a character of it. With any other value of
  // quote this test is off.
  if (c == quote && (quote == '\'' || quote == '"')) return ErrSyntax;
  if (static_cast<unsigned char>(c) >= kRuneSelf) {
    DecodedRune d = DecodeRuneInString(s);
    // The tail is a view into the caller's text, so it lives only as long as that text. An invalid
    // byte yields kRuneError with multibyte set, so Unquote writes the encoded replacement rune,
    // not the byte.
    return UnquotedChar{d.rune, true, s.substr(d.size)};
  }
  if (c != '\\') return UnquotedChar{static_cast<char32_t>(c), false, s.substr(1)};

  if (s.size() <= 1) return ErrSyntax;
  const char e = s[1];
  s.remove_prefix(2);
  UnquotedChar out{0, false, {}};
  switch (e) {
    case 'a': out.value = '\a'; break;
    case 'b': out.value = '\b'; break;
    case 'f': out.value = '\f'; break;
    case 'n': out.value = '\n'; break;
    case 'r': out.value = '\r'; break;
    case 't': out.value = '\t'; break;
    case 'v': out.value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return ErrSyntax;
      char32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        char32_t x;
        if (!Unhex(s[j], &x)) return ErrSyntax;
        // Eight digits fill the 32 bits of v exactly, so the shift loses nothing.
        v = (v << 4) | x;
      }
      s.remove_prefix(n);
      if (e != 'x') {
        if (!ValidRune(v)) return ErrSyntax;
        out.multibyte = true;
      }
      out.value = v;
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      // An octal escape has exactly three digits, the first being e itself: \101 goes 1, 8, 65,
      // which is 'A'.
      char32_t v = static_cast<char32_t>(e - '0');
      if (s.size() < 2) return ErrSyntax;
      for (size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return ErrSyntax;
        v = (v << 3) | static_cast<char32_t>(s[j] - '0');
      }
      s.remove_prefix(2);
      // Three octal digits reach 511 but the value must fit a byte: \377 is accepted, \400 is not.
      if (v > 255) return ErrSyntax;
      out.value = v;
      break;
    }
    case '\\':
      out.value = '\\';
      break;
    case '\'':
    case '"':
      // Only the quote that delimits the literal may be escaped, so \' fails inside double quotes.
      if (e != quote) return ErrSyntax;
      out.value = static_cast<char32_t>(e);
      break;
    default:
      return ErrSyntax;
  }
  out.tail = s;
  return out;
}

Result<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return ErrSyntax;
  const char quote = in[0];
  // This may find an escaped quote inside the literal. That does no harm: the backslash before it
  // rules out the shortcut, and the loop below finds the real end.
  const size_t close = in.find(quote, 1);
  if (close == std::string_view::npos) return ErrSyntax;
  const size_t end = close + 1;  // after the first closing quote, if nothing is escaped

  if (quote == '`') {
    // A raw literal has no escapes, so the first backquote after the opening one must be the last
    // byte.
    if (end != in.size()) return ErrSyntax;
    // Carriage returns inside a raw literal are dropped.
    std::string out;
    for (char c : in.substr(1, end - 2)) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return ErrSyntax;

  // Without escapes or newlines the literal is its own value.
  const std::string_view head = in.substr(0, end);
  if (head.find('\\') == std::string_view::npos && head.find('\n') == std::string_view::npos) {
    const std::string_view body = in.substr(1, end - 2);
    bool valid;
    if (quote == '"') {
      valid = ValidString(body);
    } else {
      // Exactly one character; an empty '' is no rune literal.
      DecodedRune d = DecodeRuneInString(body);
      // The rune must fill the space between the quotes: 'é' has size 2 and end 4. kRuneError with
      // size 1 is an invalid byte, which is left to the loop below.
      valid = d.size > 0 && 1 + d.size + 1 == end && (d.rune != kRuneError || d.size != 1);
    }
    if (valid) {
      // The literal is well formed but text follows its closing quote.
      if (end != in.size()) return ErrSyntax;
      return std::string(body);
    }
  }

  std::string out;
  std::string_view rest = in.substr(1);
  // Decodes one character or escape per pass. It handles literals with escapes and those the
  // shortcut turned down, such as double-quoted text with invalid UTF-8.
  while (!rest.empty() && rest[0] != quote) {
    if (rest[0] == '\n') return ErrSyntax;
    Result<UnquotedChar> ch = UnquoteChar(rest, quote);
    if (!ch.ok()) return ErrSyntax;
    rest = ch->tail;
    // ASCII and byte escapes are written as a single byte; other runes are encoded as UTF-8.
    if (ch->value < kRuneSelf || !ch->multibyte) {
      out.push_back(static_cast<char>(ch->value));
    } else {
      AppendRune(out, ch->value);
    }
    if (quote == '\'') break;  // a rune literal holds one character
  }
  // Reached at the closing quote, at the end of input, or after one character of a rune literal;
  // 'ab' fails here because b stands where the quote should be.
  if (rest.empty() || rest[0] != quote) return ErrSyntax;
  // If rest is still everything after the opening quote, the loop consumed nothing and the rune
  // literal is empty.
  if (quote == '\'' && rest.size() == in.size() - 1) return ErrSyntax;  // ''
  rest.remove_prefix(1);
  if (!rest.empty()) return ErrSyntax;
  return out;
}

}  // namespace base
