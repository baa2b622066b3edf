/*
 * Renders a Value as plain text or as JSON, according to the type the variant holds. JSON() treats
 * floats, texts and the empty value specially and leaves booleans and integers to String(), whose
 * text for them is already valid JSON.
 */
#include "lib/trace/opentracing/value.h"

#include <cmath>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/utf8.h"

namespace trace::opentracing {
namespace {

void appendJSONFloat(std::string& out, double f) {
  const double abs = std::fabs(f);
  char fmt = 'f';
  // Plain digits are used from 1e-6 up to but not including 1e21. Zero is excluded by hand, since
  // it would otherwise count as too small.
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) fmt = 'e';
  const size_t start = out.size();
  base::AppendFloat(out, f, fmt, -1, 64);
  if (fmt == 'e') {
    // 1e-07 becomes 1e-7.
    const size_t n = out.size() - start;
    // Looks only at a negative exponent with a leading zero, so 1e-10 stays as it is. The length
    // check keeps the test within the text just appended.
    if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
        out[out.size() - 2] == '0') {
      out.erase(out.size() - 2, 1);
    }
  }
}

}  // namespace

std::string Value::String() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const { return base::Sprintf("%v", d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Visitor{}, v_);
}

base::Result<std::string> Value::JSON() const {
  std::string out;
  if (const double* d = std::get_if<double>(&v_)) {
    // JSON has no form for NaN or infinity, so these give an error instead of text.
    if (std::isnan(*d) || std::isinf(*d)) {
      return base::New("json: unsupported value: " + base::FormatFloat(*d, 'g', -1, 64));
    }
    appendJSONFloat(out, *d);
    return out;
  }
  if (const std::string* s = std::get_if<std::string>(&v_)) {
    AppendJSONString(out, *s);
    return out;
  }
  if (IsNil()) return std::string("null");
  return String();
}

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < base::kRuneSelf) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const base::DecodedRune r = base::DecodeRuneInString(s.substr(i));
    // Size 1 marks an invalid byte. A real U+FFFD in the text takes three bytes and is copied
    // unchanged.
    if (r.rune == base::kRuneError && r.size == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

}  // namespace trace::opentracing
