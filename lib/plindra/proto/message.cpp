#include "lib/plindra/proto/message.h"

#include <charconv>
#include <limits>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/utf8.h"

namespace plindra::proto {

base::Error NewRequiredNotSetError() { return base::MakeError<RequiredNotSetError>(); }

bool IsRequiredNotSet(const base::Error& err) { return base::As<RequiredNotSetError>(err) != nullptr; }

namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimJSONSpace(std::string_view s) {
  while (!s.empty() && IsJSONSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsJSONSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A JSON integer literal: -?(0|[1-9][0-9]*).
bool IsJSONInteger(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty() || (s.front() == '0' && s.size() > 1)) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The byte c as the JSON decoder names it in its errors: 'x', '\'', '\x01'.
std::string QuoteChar(unsigned char c) { return base::QuoteRune(static_cast<char32_t>(c)); }

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What is wrong with raw, a JSON text that starts with a quotation mark and should be one
// string, in the JSON decoder's words; empty when its syntax is sound.
std::string StringSyntaxError(std::string_view raw) {
  static constexpr std::string_view kEnd = "unexpected end of JSON input";
  size_t i = 1;
  for (; i < raw.size() && raw[i] != '"'; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20) return "invalid character " + QuoteChar(c) + " in string literal";
    if (c != '\\') continue;
    if (++i == raw.size()) return std::string(kEnd);
    const char e = raw[i];
    if (e == 'u') {
      for (int k = 0; k < 4; ++k) {
        if (++i == raw.size()) return std::string(kEnd);
        if (!IsHex(raw[i])) {
          return "invalid character " + QuoteChar(static_cast<unsigned char>(raw[i])) +
                 " in \\u hexadecimal character escape";
        }
      }
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return "invalid character " + QuoteChar(static_cast<unsigned char>(e)) +
             " in string escape code";
    }
  }
  if (i == raw.size()) return std::string(kEnd);
  for (++i; i < raw.size(); ++i) {
    if (!IsJSONSpace(raw[i])) {
      return "invalid character " + QuoteChar(static_cast<unsigned char>(raw[i])) +
             " after top-level value";
    }
  }
  return "";
}

// The code point of the escape at s[i..i+6) (a backslash, 'u' and four hex digits), or -1 when
// there is none.
int32_t HexEscape(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t r = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    if (!IsHex(c)) return -1;
    r = r * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return r;
}

// The byte that the one-letter escape of e stands for.
char Unescaped(char e) {
  switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return e;  // '"', '\\', '/'
  }
}

// The value of raw, a JSON string whose syntax is sound, as the JSON decoder reads it: a
// surrogate escape that is not the first half of a pair, and each byte that is not part of a
// UTF-8 encoding, read as U+FFFD.
std::string JSONStringValue(std::string_view raw) {
  std::string out;
  size_t i = 1;
  while (i < raw.size() && raw[i] != '"') {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\\' && raw[i + 1] == 'u') {
      int32_t r = HexEscape(raw, i);
      i += 6;
      if (r >= 0xD800 && r < 0xE000) {
        const int32_t low = HexEscape(raw, i);
        if (r < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
          r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          r = base::kRuneError;
        }
      }
      base::AppendRune(out, static_cast<char32_t>(r));
    } else if (c == '\\') {
      out.push_back(Unescaped(raw[i + 1]));
      i += 2;
    } else if (c < base::kRuneSelf) {
      out.push_back(raw[i++]);
    } else {
      const base::DecodedRune d = base::DecodeRuneInString(raw.substr(i));
      if (d.size == 1) {
        base::AppendRune(out, base::kRuneError);
      } else {
        out.append(raw.substr(i, d.size));
      }
      i += d.size;
    }
  }
  return out;
}

// The raw input back-quoted when it can stand there unchanged, else quoted with escapes.
std::string BackQuoted(std::string_view raw) {
  return base::CanBackquote(raw) ? "`" + std::string(raw) + "`" : base::Quote(raw);
}

}  // namespace

base::Error UnmarshalJSONEnum(const std::map<std::string, int32_t>& values,
                              std::span<const uint8_t> data, std::string_view enumName,
                              int32_t& out) {
  const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
  if (raw.empty()) return base::New("unexpected end of JSON input");
  if (raw.front() == '"') {
    if (std::string fault = StringSyntaxError(raw); !fault.empty()) return base::New(fault);
    const std::string name = JSONStringValue(raw);
    auto it = values.find(name);
    if (it == values.end()) {
      return base::New(base::Sprintf("unrecognized enum %s value %s", enumName, base::Quote(name)));
    }
    out = it->second;
    return {};
  }
  const std::string_view literal = TrimJSONSpace(raw);
  if (literal == "null") {
    out = 0;  // JSON null leaves the decoded number at its zero value
    return {};
  }
  int32_t v = 0;
  if (IsJSONInteger(literal)) {
    auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    if (ec == std::errc() && end == literal.data() + literal.size()) {
      out = v;
      return {};
    }
  }
  return base::New(base::Sprintf("cannot unmarshal %s into enum %s", BackQuoted(raw), enumName));
}

}  // namespace plindra::proto
