// Masks the sensitive values the finder's built-in rules find in one log line, each by the
// masker rule of its kind: the composition the masking benchmark and fuzz target drive. Where
// values of two rules overlap, the rule listed first keeps its value. Safe from any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/masker/masker.h"

namespace masking {

inline std::string MaskLine(std::string_view line) {
  namespace sfe = sensitive_finder_engine;
  // The results of every rule; rules that cut the line alike share one cut.
  std::vector<std::vector<sfe::FinderResult>> found;
  std::vector<std::pair<const sfe::ChineseRulePattern*, sfe::TextGroups>> cuts;
  bool any = false;
  for (const sfe::ChineseRulePattern& rule : sfe::chineseFinderRules()) {
    const sfe::TextGroups* groups = nullptr;
    for (const auto& [other, g] : cuts) {
      if (other->SpecialChar == rule.SpecialChar && other->ContainsLetter == rule.ContainsLetter &&
          other->ContainsChinese == rule.ContainsChinese) {
        groups = &g;
      }
    }
    if (groups == nullptr) {
      cuts.emplace_back(&rule, sfe::GroupTextSpans(line, rule.SpecialChar, rule.ContainsLetter, rule.ContainsChinese));
      groups = &cuts.back().second;
    }
    found.push_back(rule.MatchGroups(line, *groups));
    any = any || !found.back().empty();
  }
  if (!any) return std::string(line);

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
  for (std::vector<sfe::FinderResult>& results : found) {
    for (sfe::FinderResult& r : results) {
      if (r.Loc.Start < 0 || r.Loc.End > n || r.Loc.Start >= r.Loc.End) continue;
      bool free = true;
      for (int64_t i = r.Loc.Start; i < r.Loc.End && free; i++) free = !claimed[static_cast<size_t>(i)];
      if (!free) continue;
      for (int64_t i = r.Loc.Start; i < r.Loc.End; i++) claimed[static_cast<size_t>(i)] = true;
      spans.push_back({r.Loc.Start, r.Loc.End, std::move(r.Kind)});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::string out;
  out.reserve(line.size());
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
