// Masks the sensitive values the finder's built-in rules find in one log line, each by the
// masker rule of its kind: the composition the masking benchmark and fuzz target drive. The line
// is cut once per way of grouping, and one RE2::Set search per cut picks the rules worth running.
// Where values of two rules overlap, the rule listed first keeps its value. Safe from any thread.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/masker/masker.h"

namespace masking {

// The built-in rules by the way they cut a line, each cut with one RE2::Set of its rules'
// multi-line expressions: one search tells which of them can match any group at all.
struct RulePlan {
  struct Cut {
    const sensitive_finder_engine::ChineseRulePattern* first;  // the cut's parameters
    std::vector<size_t> rules;                                 // positions in the rules list
    std::vector<size_t> unfiltered;                            // rules the set cannot answer for
    std::unique_ptr<RE2::Set> set;                             // over the others, in order
    std::vector<size_t> setRules;
  };
  std::vector<Cut> cuts;

  RulePlan() {
    const auto& rules = sensitive_finder_engine::chineseFinderRules();
    for (size_t i = 0; i < rules.size(); i++) {
      const auto& r = rules[i];
      Cut* cut = nullptr;
      for (Cut& c : cuts) {
        if (c.first->SpecialChar == r.SpecialChar && c.first->ContainsLetter == r.ContainsLetter &&
            c.first->ContainsChinese == r.ContainsChinese) {
          cut = &c;
        }
      }
      if (cut == nullptr) {
        cuts.push_back(Cut{&r, {}, {}, std::make_unique<RE2::Set>(RE2::Options(), RE2::UNANCHORED), {}});
        cut = &cuts.back();
      }
      cut->rules.push_back(i);
      if (r.LinePattern && cut->set->Add(r.LinePattern->pattern(), nullptr) >= 0) {
        cut->setRules.push_back(i);
      } else {
        cut->unfiltered.push_back(i);
      }
    }
    for (Cut& c : cuts) {
      if (!c.set->Compile()) {
        c.unfiltered = c.rules;
        c.setRules.clear();
      }
    }
  }
};

inline std::string MaskLine(std::string_view line) {
  namespace sfe = sensitive_finder_engine;
  static const RulePlan plan;
  const auto& rules = sfe::chineseFinderRules();
  // The results of every rule, in the rules' order.
  std::vector<std::vector<sfe::FinderResult>> found(rules.size());
  bool any = false;
  std::vector<int> hit;
  for (const RulePlan::Cut& cut : plan.cuts) {
    sfe::TextGroups groups = sfe::GroupTextSpans(line, cut.first->SpecialChar, cut.first->ContainsLetter,
                                                 cut.first->ContainsChinese);
    std::vector<size_t> run = cut.unfiltered;
    hit.clear();
    if (!cut.setRules.empty() && cut.set->Match(groups.buffer, &hit)) {
      for (int h : hit) run.push_back(cut.setRules[static_cast<size_t>(h)]);
    }
    for (size_t i : run) {
      found[i] = rules[i].MatchGroups(line, groups);
      any = any || !found[i].empty();
    }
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
