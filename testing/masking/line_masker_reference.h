// The line masking of line_masker.h done the plain way, as the reference its fast path is checked
// against: every rule runs on its own and tests each group alone. Slow. Safe from any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/masker/masker.h"

namespace masking {

inline std::string MaskLineRuleByRule(std::string_view line) {
  namespace sfe = sensitive_finder_engine;
  static const std::vector<sfe::ChineseRulePattern> rules = [] {
    std::vector<sfe::ChineseRulePattern> out = sfe::chineseFinderRules();
    for (sfe::ChineseRulePattern& r : out) r = r.WithoutShortcuts();
    return out;
  }();
  // Byte offset of every character (one past the end last), and which characters are taken.
  std::vector<size_t> byteOf;
  for (size_t b = 0; b < line.size();) {
    byteOf.push_back(b);
    b += base::DecodeRuneInString(line.substr(b)).size;
  }
  int64_t n = static_cast<int64_t>(byteOf.size());
  byteOf.push_back(line.size());
  std::vector<bool> claimed(static_cast<size_t>(n), false);
  struct Span {
    int64_t start, end;
    std::string kind;
  };
  std::vector<Span> spans;
  // The rule listed first keeps the characters it found.
  for (const sfe::ChineseRulePattern& rule : rules) {
    for (const sfe::FinderResult& r : rule.Match(line)) {
      if (r.Loc.Start < 0 || r.Loc.End > n || r.Loc.Start >= r.Loc.End) continue;
      bool free = true;
      for (int64_t i = r.Loc.Start; i < r.Loc.End && free; i++) free = !claimed[static_cast<size_t>(i)];
      if (!free) continue;
      for (int64_t i = r.Loc.Start; i < r.Loc.End; i++) claimed[static_cast<size_t>(i)] = true;
      spans.push_back({r.Loc.Start, r.Loc.End, r.Kind});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::string out;
  size_t at = 0;
  for (const Span& s : spans) {
    size_t from = byteOf[static_cast<size_t>(s.start)], to = byteOf[static_cast<size_t>(s.end)];
    out.append(line.substr(at, from - at));
    out += sfe::masker::MaskDataWithKind(line.substr(from, to - from), s.kind);
    at = to;
  }
  out.append(line.substr(at));
  return out;
}

}  // namespace masking
