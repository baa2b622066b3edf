/*
 * Appends to the output buffer the values that need their own handling: null, base64 bytes, number
 * text and whatever a type's marshal hooks return. It also rewrites finished JSON, either without
 * spaces or indented, and tells whether a field counts as zero. Compact and Indent validate the
 * whole text before they write, so their scans can rely on closed strings and matched brackets,
 * and a syntax error leaves the buffer's content as it was.
 */
#include "lib/brisa/internal/encoder/prim.h"

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base64fast/base64fast.h"
#include "lib/brisa/internal/encoder/quote.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::encoder {

void EncodeNil(Buf* b) { b->Append("null", 4); }

void EncodeBase64(Buf* b, const void* vec) {
  const auto* v = static_cast<const std::vector<uint8_t>*>(vec);
  size_t n = v->size();
  if (n == 0) {
    b->Append("\"\"", 2);
    return;
  }
  const auto& enc = base64fast::StdEncoding;
  size_t m = static_cast<size_t>(enc.EncodedLen(static_cast<int64_t>(n)));
  // The two extra bytes are for the quotes. The writes below go straight into the buffer's memory,
  // so the room must exist first, and len has to be moved by hand after the encoding.
  b->Reserve(m + 2);
  b->data[b->len++] = '"';
  enc.Encode(std::span<uint8_t>(reinterpret_cast<uint8_t*>(b->End()), m), std::span<const uint8_t>(v->data(), n));
  b->len += m;
  b->data[b->len++] = '"';
}

base::Error EncodeNumber(Buf* b, const std::string& num) {
  if (num.empty()) {
    b->Byte('0');
    return nullptr;
  }
  if (!utils::IsValidNumber(num)) return Error_number(num);
  b->Append(num);
  return nullptr;
}

base::Error EncodeJsonMarshaler(Buf* b, const MarshalTarget* m, const void* recv, Options fv) {
  std::string out;
  base::Error err;
  if (!m->recv->hooks->marshal_json(recv, &out, &err)) return err;
  // Compact does its own validation, so this option wins over the one that skips it, and a bad
  // text then gives a syntax error instead of the marshaler error below.
  if (has_opts(fv, BitCompactMarshaler)) return Compact(b, out);
  if (!has_opts(fv, BitNoValidateJSONMarshaler)) {
    auto [ok, pos] = Valid(out);
    if (!ok) return Error_marshaler(out, pos);
  }
  b->Append(out);
  return nullptr;
}

base::Error EncodeTextMarshaler(Buf* b, const MarshalTarget* m, const void* recv, Options fv) {
  std::string out;
  base::Error err;
  if (!m->recv->hooks->marshal_text(recv, &out, &err)) return err;
  if (has_opts(fv, BitNoQuoteTextMarshaler)) {
    b->Append(out);
  } else {
    Quote(b, out, false);
  }
  return nullptr;
}

namespace {

base::Error syntaxError(std::string_view json, int64_t pos) {
  if (pos < 0 || pos >= static_cast<int64_t>(json.size())) {
    return base::MakeError<SyntaxError>("unexpected end of JSON input", static_cast<int64_t>(json.size()));
  }
  char32_t c = static_cast<unsigned char>(json[static_cast<size_t>(pos)]);
  return base::MakeError<SyntaxError>(
      base::Sprintf("invalid character %s at offset %d of JSON input", base::QuoteRune(c), pos), pos);
}

// The end of the string literal whose opening quote is at i (the index after its closing quote).
size_t stringEnd(std::string_view s, size_t i) {
  for (i++; i < s.size(); i++) {
    if (s[i] == '\\') {
      // Skips the escaped character, so an escaped quote does not end the literal: in "a\"b" the
      // scan passes index 3 and returns 6.
      i++;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

void newline(Buf* b, std::string_view prefix, std::string_view indent, int depth) {
  b->Byte('\n');
  b->Append(prefix);
  for (int i = 0; i < depth; i++) b->Append(indent);
}

}  // namespace

base::Error Compact(Buf* b, std::string_view json) {
  auto [ok, pos] = Valid(json);
  if (!ok) return syntaxError(json, pos);
  b->Reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    char c = json[i];
    // Strings are copied whole, so the spaces inside them survive: {"a b" : 1} becomes {"a b":1}.
    if (c == '"') {
      size_t e = stringEnd(json, i);
      b->Append(json.data() + i, e - i);
      i = e;
    } else {
      if (!utils::IsSpace(static_cast<uint8_t>(c))) b->Byte(c);
      i++;
    }
  }
  return nullptr;
}

base::Error Indent(Buf* b, std::string_view json, std::string_view prefix, std::string_view indent) {
  auto [ok, pos] = Valid(json);
  if (!ok) return syntaxError(json, pos);
  b->Reserve(json.size() + json.size() / 4);
  int depth = 0;
  auto nextSignificant = [&](size_t i) {
    while (i < json.size() && utils::IsSpace(static_cast<uint8_t>(json[i]))) i++;
    return i;
  };
  for (size_t i = 0; i < json.size();) {
    char c = json[i];
    switch (c) {
      case '"': {
        size_t e = stringEnd(json, i);
        b->Append(json.data() + i, e - i);
        i = e;
        continue;
      }
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        // Looks past white space for the closing bracket, so [ ] comes out as [] on one line and
        // depth is left alone.
        size_t n = nextSignificant(i + 1);
        if (n < json.size() && json[n] == close) {
          b->Byte(c);
          b->Byte(close);
          i = n + 1;
          continue;
        }
        b->Byte(c);
        depth++;
        newline(b, prefix, indent, depth);
        break;
      }
      case '}':
      case ']':
        // Depth drops before the line break, so the bracket lines up with the line that opened it:
        // [1] gives the bracket, an indented 1, then the closing bracket at depth 0.
        depth--;
        newline(b, prefix, indent, depth);
        b->Byte(c);
        break;
      case ',':
        b->Byte(c);
        newline(b, prefix, indent, depth);
        break;
      case ':':
        b->Byte(':');
        b->Byte(' ');
        break;
      default:
        if (!utils::IsSpace(static_cast<uint8_t>(c))) b->Byte(c);
    }
    i++;
  }
  return nullptr;
}

// The field's own test, if set, decides alone. Floats are compared by value, so -0.0 counts as
// zero although its sign bit is set, and NaN does not.
bool IsZero(const void* p, const resolver::FieldMeta* fm) {
  if (fm->IsZero) return fm->IsZero(p);
  const rtype::Type* t = fm->Type;
  switch (t->kind) {
    case rtype::Kind::Float32: return *static_cast<const float*>(p) == 0;
    case rtype::Kind::Float64: return *static_cast<const double*>(p) == 0;
    default: return t->ops->is_zero(p);
  }
}

}  // namespace brisa::internal::encoder
