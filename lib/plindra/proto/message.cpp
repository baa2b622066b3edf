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

std::string_view TrimJSONSpace(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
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
    try {
      nlohmann::json j = nlohmann::json::parse(raw);
      if (!j.is_string()) return base::New("json: the value is not a string");
      name = j.get<std::string>();
    } catch (const nlohmann::json::exception& e) {
      return base::New(e.what());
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
