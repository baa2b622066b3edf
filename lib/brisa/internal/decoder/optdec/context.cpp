/*
 * Turns nodes of the parsed tape back into raw text and numbers, and converts the plain text of
 * string-option fields. The node methods look at the kind first, because it decides what val
 * holds: a value, the bits of a double or, for a raw number, the length of its text. Raw numbers
 * go through NumberText to the same Parse functions that serve plain text. A failed node
 * conversion returns false and leaves *out as it was.
 */
#include "lib/brisa/internal/decoder/optdec/context.h"

#include <cmath>

#include "lib/base/panic.h"
#include "lib/base/strconv.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/brisa/unquote/unquote.h"

namespace brisa::internal::decoder::optdec {

std::string_view Context::Raw(Node n) const {
  std::string_view json = Json();
  int64_t start = Position(n);
  native::types::TextRef ref = native::types::MakeTextRef(json);
  int64_t p = start;
  int64_t r = native::SkipOneFast(&ref, &p);
  // SkipOneFast returns the value's start and moves p past its end. The text has been parsed
  // before, so a negative result is a broken invariant, not bad input.
  if (r < 0) throw base::Panic("should always be valid json here");
  return json.substr(static_cast<size_t>(r), static_cast<size_t>(p - r));
}

std::string_view Context::NumberText(Node n) const {
  std::string_view json = Json();
  int64_t start = RawPos(n);
  if (Kind(n) == KRawNumber) return json.substr(static_cast<size_t>(start), n->val);
  // The other number kinds keep the value in val, not a length, so the end is found by scanning.
  int64_t end = utils::SkipNumber(json, start);
  if (end < 0) end = static_cast<int64_t>(json.size());
  return json.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool Context::AsI64(Node n, int64_t* out) const {
  switch (Kind(n)) {
    case KUint:
      // 9223372036854775807 passes; one more is refused, as it would turn negative in the cast.
      if (n->val > static_cast<uint64_t>(INT64_MAX)) return false;
      *out = static_cast<int64_t>(n->val);
      return true;
    case KSint:
      *out = static_cast<int64_t>(n->val);
      return true;
    case KRawNumber: {
      auto r = ParseI64(NumberText(n));
      if (!r.ok()) return false;
      *out = r.value();
      return true;
    }
    default:
      return false;
  }
}

bool Context::AsU64(Node n, uint64_t* out) const {
  switch (Kind(n)) {
    case KUint:
      *out = n->val;
      return true;
    case KRawNumber: {
      auto r = ParseU64(NumberText(n));
      if (!r.ok()) return false;
      *out = r.value();
      return true;
    }
    // KSint and KReal nodes end here, the latter even when the value is whole.
    default:
      return false;
  }
}

bool Context::AsF64(Node n, double* out) const {
  switch (Kind(n)) {
    case KUint:
      *out = static_cast<double>(n->val);
      return true;
    case KSint:
      *out = static_cast<double>(static_cast<int64_t>(n->val));
      return true;
    case KReal:
      // val holds the double's bits, so they are copied; a cast would convert them as an integer.
      std::memcpy(out, &n->val, sizeof(double));
      return true;
    case KRawNumber: {
      auto r = ParseF64(NumberText(n));
      if (!r.ok()) return false;
      *out = r.value();
      return true;
    }
    default:
      return false;
  }
}

base::Result<int64_t> ParseI64(std::string_view s) { return base::ParseInt(s, 10, 64); }
base::Result<uint64_t> ParseU64(std::string_view s) { return base::ParseUint(s, 10, 64); }
base::Result<double> ParseF64(std::string_view s) { return base::ParseFloat(s, 64); }

static std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && utils::IsSpace(static_cast<uint8_t>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && utils::IsSpace(static_cast<uint8_t>(s.back()))) s.remove_suffix(1);
  return s;
}

base::Result<bool> ParseBool(std::string_view s) {
  std::string_view t = TrimSpace(s);
  if (t == "true") return true;
  if (t == "false" || t == "null") return false;
  return base::New("json: cannot unmarshal " + base::Quote(s) + " into Go value of type bool");
}

base::Result<std::string> Unquote(std::string_view s) {
  std::string_view t = TrimSpace(s);
  if (t == "null") return std::string();
  // The size test keeps a lone quote from serving as both the opening and the closing one.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') {
    return base::New("json: cannot unmarshal " + base::Quote(s) + " into Go value of type string");
  }
  std::string_view content = t.substr(1, t.size() - 2);
  // The content must hold no unescaped quote.
  for (size_t i = 0; i < content.size(); i++) {
    // The byte after a backslash is stepped over, so an escaped quote passes; judging the escape
    // itself is left to unquote::String.
    if (content[i] == '\\') {
      i++;
      continue;
    }
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // below 0x20 and text such as é would be refused.
    if (content[i] == '"' || static_cast<unsigned char>(content[i]) < 0x20) {
      return base::New("json: invalid string literal " + base::Quote(s));
    }
  }
  auto [out, code] = unquote::String(content);
  if (code.Code() != 0) return base::New("json: invalid string literal " + base::Quote(s));
  return out;
}

}  // namespace brisa::internal::decoder::optdec
