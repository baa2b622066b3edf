#include "lib/plindra/proto/message.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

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
    std::string name;
    if (std::string fault = StringSyntaxError(raw); !fault.empty()) return base::New(fault);
    try {
      name = nlohmann::json::parse(raw).get<std::string>();
    } catch (const nlohmann::json::exception&) {
      // Sound syntax the library still refuses (bytes that are not UTF-8): no enum has such
      // a name.
      name = std::string(TrimJSONSpace(raw.substr(1)));
      if (!name.empty() && name.back() == '"') name.pop_back();
    }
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
