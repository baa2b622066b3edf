/*
 * Converts log levels to and from their names. Both decoders rely on ParseLevel and assign the
 * level only after success, so a failed decode leaves it as it was.
 */
#include "lib/trace/log/level.h"

#include <array>
#include <cctype>

#include "lib/base/strconv.h"

namespace trace::log {
namespace {

// The position of a name is its level number, so the order must match the constants from Ldebug to
// Lfatal.
constexpr std::array<std::string_view, 6> levelToStrings = {"DEBUG", "INFO", "WARN",
                                                            "ERROR", "PANIC", "FATAL"};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An optional sign followed by one or more decimal digits.
bool IsDecimalInteger(std::string_view s) {
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

base::Error InvalidLevel(std::string_view text) {
  return base::New("invalid log level: " + std::string(text));
}

}  // namespace

std::string Level::String() const {
  return Valid() ? std::string(levelToStrings[static_cast<size_t>(value)]) : std::string();
}

bool ParseLevel(std::string_view name, Level* out) {
  std::string lower = Lower(name);
  for (size_t i = 0; i < levelToStrings.size(); ++i) {
    if (Lower(levelToStrings[i]) == lower) {
      *out = Level(static_cast<int64_t>(i));
      return true;
    }
  }
  return false;
}

base::Error Level::UnmarshalJSON(std::string_view raw) {
  if (IsDecimalInteger(raw)) {
    base::Result<int64_t> n = base::ParseInt(raw, 10, 64);
    if (n.ok()) {
      // No range check: 42 is stored as it is, and String then gives the empty text. An integer
      // too large for 64 bits falls through and ends as an invalid level.
      value = *n;
      return {};
    }
  }
  std::string decoded;
  // The size test stops a lone quote from counting as both the opening and the closing one.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    base::Result<std::string> s = base::Unquote(raw);
    if (s.ok()) decoded = *s;
  }
  Level parsed;
  if (!ParseLevel(decoded, &parsed)) return InvalidLevel(raw);
  value = parsed.value;
  return {};
}

base::Error Level::UnmarshalYAML(std::string_view scalar) {
  Level parsed;
  if (!ParseLevel(scalar, &parsed)) return InvalidLevel(scalar);
  value = parsed.value;
  return {};
}

}  // namespace trace::log
