// Recognising the whole-group class runs of rule expressions.
#include "lib/sensitive_finder_engine/class_run.h"

#include <charconv>

namespace sensitive_finder_engine {
namespace {

bool AsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A count no larger than the regexp engine's repeat limit.
bool ParseCount(std::string_view s, size_t& out) {
  constexpr size_t kMaxRepeat = 1000;
  // Four digits cap the value at 9999, so the conversion cannot overflow. For 1001 to 9999, out is
  // written before the limit check returns false, so callers must drop it on failure.
  if (s.empty() || s.size() > 4) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out <= kMaxRepeat;
}

}  // namespace

std::optional<ClassRun> ClassRun::Of(std::string_view exp) {
  if (exp.size() < 3 || exp.front() != '^' || exp.back() != '$') return std::nullopt;
  std::string_view rest = exp.substr(1, exp.size() - 2);
  ClassRun run;
  if (rest.starts_with("\\d")) {
    for (char c = '0'; c <= '9'; c++) run.bytes_.set(static_cast<unsigned char>(c));
    rest.remove_prefix(2);
  } else if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    // Position 1 means "[]", an empty class. A negated class such as "[^a]" fails later, since '^'
    // is not alphanumeric.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    std::string_view items = rest.substr(1, close - 1);
    for (size_t i = 0; i < items.size();) {
      char from = items[i], to = from;
      if (!AsciiAlnum(from)) return std::nullopt;
      if (i + 2 < items.size() && items[i + 1] == '-') {
        to = items[i + 2];
        // Only ranges within one kind: a-z, A-Z or 0-9 pieces, ascending.
        if (!AsciiAlnum(to) || to < from) return std::nullopt;
        i += 3;
      } else {
        i++;
      }
      // Checking every character, not just the ends, rejects mixed ranges: "A-z" has valid ends
      // but stops at '['.
      for (char c = from; c <= to; c++) {
        if (!AsciiAlnum(c)) return std::nullopt;
        run.bytes_.set(static_cast<unsigned char>(c));
      }
    }
    rest.remove_prefix(close + 1);
  } else {
    return std::nullopt;
  }
  if (!rest.empty()) {
    // A lone "{" fails the back test, so size() - 2 below cannot wrap.
    if (rest.front() != '{' || rest.back() != '}') return std::nullopt;
    std::string_view counts = rest.substr(1, rest.size() - 2);
    size_t comma = counts.find(',');
    // Without a comma, substr(0, npos) takes the whole text, so "{3}" gives 3 to 3. An open "{2,}"
    // is refused, its second count being empty.
    if (!ParseCount(counts.substr(0, comma), run.min_)) return std::nullopt;
    run.max_ = run.min_;
    if (comma != std::string_view::npos && !ParseCount(counts.substr(comma + 1), run.max_)) return std::nullopt;
    // "{0}" is refused, but "{0,5}" passes and lets an empty group match.
    if (run.max_ < run.min_ || run.max_ == 0) return std::nullopt;
  }
  return run;
}

}  // namespace sensitive_finder_engine
