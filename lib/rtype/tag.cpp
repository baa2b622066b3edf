// Struct tag lookup with Go's rules.
#include "lib/rtype/tag.h"

#include <cstdint>

#include "lib/base/strconv.h"

namespace rtype {
namespace {

// Reads Go struct tag text without any shared state. LookupTag walks the key:"value" pairs from
// the left and hands the value of the first matching key, quotes included, to UnquoteGo, which
// decodes the escapes and uses AppendUtf8 for code points. Text that breaks the pair format ends
// the walk, so later pairs are not reached; GetTag turns that case into an empty string.
void AppendUtf8(std::string& out, uint32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace

std::optional<std::string> UnquoteGo(std::string_view q) {
  // A lone quote is both the first and the last character, so the size test must reject it before
  // the quotes are cut off.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); i++) {
    char c = q[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    char e = q[i];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': case 'u': case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        // The n digits must fit behind the letter: with \x4 at the end, i + 2 equals q.size() and
        // the literal is rejected.
        if (i + n >= q.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 1; k <= n; k++) {
          int h = base::HexDigitValue(q[i + k]);
          if (h < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          AppendUtf8(out, v);
        }
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        if (i + 2 >= q.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < 3; k++) {
          char d = q[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        // Three octal digits reach 511 but must fit a byte: \377 is 255 and passes, \400 is 256
        // and fails.
        if (v > 255) return std::nullopt;
        i += 2;
        out += static_cast<char>(v);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> LookupTag(std::string_view tag, std::string_view key) {
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') i++;
    tag = tag.substr(i);
    if (tag.empty()) break;
    i = 0;
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' &&
           tag[i] != '"' && tag[i] != 0x7f) {
      i++;
    }
    // A pair needs a non-empty key with the colon and the opening quote directly behind it; a
    // space after the colon ends the lookup.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag = tag.substr(i + 1);
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      // Steps over the escaped character so that \" does not close the value. A trailing backslash
      // moves i past the end, which is why the test below uses >=.
      if (tag[i] == '\\') i++;
      i++;
    }
    if (i >= tag.size()) break;
    std::string_view qvalue = tag.substr(0, i + 1);
    tag = tag.substr(i + 1);
    if (key == name) {
      std::optional<std::string> value = UnquoteGo(qvalue);
      if (!value) break;
      return value;
    }
  }
  return std::nullopt;
}

std::string GetTag(std::string_view tag, std::string_view key) {
  return LookupTag(tag, key).value_or(std::string());
}

}  // namespace rtype
