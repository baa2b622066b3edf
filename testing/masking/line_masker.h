// Masks the sensitive values the finder's built-in rules find in one log line, each by the
// masker rule of its kind: the composition the masking benchmark and fuzz target drive. The line
// is cut once per way of grouping, and one RE2::Set search per cut picks the rules worth running.
// Where values of two rules overlap, the rule listed first keeps its value. Safe from any thread.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/match_needs.h"
#include "lib/sensitive_finder_engine/masker/masker.h"

namespace masking {

// The built-in rules by the way they cut a line. Cuts that class a line's characters alike share
// its groups, and the rules of the cuts sharing groups are searched together: one RE2::Set of
// their multi-line expressions tells which of them can match any group at all. A lone rule needs
// none: its own first search tells.
struct RulePlan {
  struct Cut {
    sensitive_finder_engine::Grouping grouping;
    std::vector<size_t> rules;  // positions in the rules list
    // Earlier cuts this one may borrow the groups of: a line with none of the one-byte
    // characters the two class differently (and, unless both class longer ones alike, none
    // longer) is cut alike by both.
    struct Like {
      size_t cut;
      std::bitset<128> differences;
      bool sameBeyondOneByte;
    };
    std::vector<Like> likes;
  };
  // The search of the rules of some cuts over the groups they share.
  struct Filter {
    std::vector<size_t> unfiltered;  // rules the set does not answer for
    std::unique_ptr<RE2::Set> set;   // over setRules, in order; null for none
    std::vector<size_t> setRules;
  };
  std::vector<Cut> cuts;
  std::vector<const sensitive_finder_engine::masker::MaskPosition*> masks;  // the rule of each rule's kind
  std::vector<sensitive_finder_engine::MatchNeeds> needs;                     // of each rule's matches

  RulePlan() {
    namespace sfe = sensitive_finder_engine;
    const auto& rules = sfe::chineseFinderRules();
    std::vector<const sfe::ChineseRulePattern*> firsts;  // the parameters of each cut
    for (size_t i = 0; i < rules.size(); i++) {
      const auto& r = rules[i];
      masks.push_back(&sfe::masker::PositionOfKind(r.Kind));
      needs.push_back(sfe::MatchNeeds::Of(r.Exp));
      size_t c = 0;
      while (c < firsts.size() && !(firsts[c]->SpecialChar == r.SpecialChar &&
                                    firsts[c]->ContainsLetter == r.ContainsLetter &&
                                    firsts[c]->ContainsChinese == r.ContainsChinese)) {
        c++;
      }
      if (c == firsts.size()) {
        firsts.push_back(&r);
        cuts.push_back(Cut{sfe::Grouping(r.SpecialChar, r.ContainsLetter, r.ContainsChinese), {}, {}});
      }
      cuts[c].rules.push_back(i);
    }
    for (size_t j = 0; j < cuts.size(); j++) {
      for (size_t i = 0; i < j; i++) {
        cuts[j].likes.push_back({i, cuts[j].grouping.OneByteDifferences(cuts[i].grouping),
                                 cuts[j].grouping.SameBeyondOneByte(cuts[i].grouping)});
      }
    }
    // Few cuts, so a filter for every set of them that can share groups is cheap to keep; each
    // is built on first use. With too many cuts to keep one per set, no cut borrows.
    sharing = cuts.size() <= kMaxSharingCuts;
    size_t combos = sharing ? size_t{1} << cuts.size() : 0;
    filterOnce = std::make_unique<std::once_flag[]>(combos);
    filters.resize(combos);
    for (size_t c = 0; c < cuts.size(); c++) single.push_back(BuildFilter({c}));
  }

  bool Sharing() const { return sharing; }

  // The filter of cut `owner` and the cuts sharing its groups (`members`: a bit per cut, kept
  // only when Sharing()). Those of single cuts are ready at once.
  const Filter& FilterOf(size_t owner, uint32_t members) const {
    if (!sharing || (members & (members - 1)) == 0) return single[owner];
    std::call_once(filterOnce[members], [&] {
      std::vector<size_t> in;
      for (size_t c = 0; c < cuts.size(); c++) {
        if (members & (uint32_t{1} << c)) in.push_back(c);
      }
      filters[members] = BuildFilter(in);
    });
    return filters[members];
  }

 private:
  static constexpr size_t kMaxSharingCuts = 8;

  Filter BuildFilter(const std::vector<size_t>& in) const {
    const auto& rules = sensitive_finder_engine::chineseFinderRules();
    Filter f;
    // A class run is tested without a search, cheaper than the set's answer for it; a rule
    // that cannot search the joined groups tests them one by one.
    std::vector<size_t> searched;
    for (size_t c : in) {
      for (size_t i : cuts[c].rules) (!rules[i].Run && rules[i].LinePattern ? searched : f.unfiltered).push_back(i);
    }
    // A set pays for itself only over two rules or more: one rule's own first search tells.
    if (searched.size() < 2) {
      f.unfiltered.insert(f.unfiltered.end(), searched.begin(), searched.end());
      return f;
    }
    f.set = std::make_unique<RE2::Set>(RE2::Options(), RE2::UNANCHORED);
    for (size_t i : searched) {
      (f.set->Add(rules[i].LinePattern->pattern(), nullptr) >= 0 ? f.setRules : f.unfiltered).push_back(i);
    }
    if (f.setRules.empty() || !f.set->Compile()) {
      f.unfiltered.insert(f.unfiltered.end(), f.setRules.begin(), f.setRules.end());
      f.setRules.clear();
      f.set = nullptr;
    }
    return f;
  }

  bool sharing = false;
  std::vector<Filter> single;                      // per cut
  std::unique_ptr<std::once_flag[]> filterOnce;    // per set of cuts
  mutable std::vector<Filter> filters;             // per set of cuts, each written once
};

inline std::string MaskLine(std::string_view line) {
  namespace sfe = sensitive_finder_engine;
  static const RulePlan plan;
  const auto& rules = sfe::chineseFinderRules();
  // Buffers kept from one line to the next.
  struct Scratch {
    std::vector<sfe::TextGroups> groups;  // per cut
    std::vector<size_t> owner;            // per cut: the cut whose groups it takes
    std::vector<uint32_t> members;        // per cut cutting itself: the cuts taking its groups
    std::vector<int> hit;
    struct Found {
      size_t rule;
      sfe::FinderResultLoc loc;
    };
    std::vector<Found> found;
    std::vector<char> claimed;
    struct Span {
      int64_t start, end;
      size_t rule;
    };
    std::vector<Span> spans;
  };
  thread_local Scratch s;
  s.found.clear();
  s.groups.resize(plan.cuts.size());
  // The one-byte characters of the line, and whether it holds longer ones.
  std::bitset<128> oneByte;
  bool longer = false;
  for (char c : line) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      oneByte.set(b);
    } else {
      longer = true;
    }
  }
  // Each cut takes the groups of the first earlier cut that cuts the line alike (that is, of
  // the cut that one takes them from: cutting alike is transitive), or cuts the line itself.
  // The cuts sharing groups are searched together.
  s.owner.resize(plan.cuts.size());
  s.members.assign(plan.cuts.size(), 0);
  for (size_t c = 0; c < plan.cuts.size(); c++) {
    s.owner[c] = c;
    for (const RulePlan::Cut::Like& like : plan.cuts[c].likes) {
      if (plan.Sharing() && (like.differences & oneByte).none() && (!longer || like.sameBeyondOneByte)) {
        s.owner[c] = s.owner[like.cut];
        break;
      }
    }
    if (plan.Sharing()) s.members[s.owner[c]] |= uint32_t{1} << c;
    if (s.owner[c] == c) plan.cuts[c].grouping.Cut(line, s.groups[c]);
  }
  for (size_t c = 0; c < plan.cuts.size(); c++) {
    if (s.owner[c] != c) continue;
    const sfe::TextGroups& groups = s.groups[c];
    const RulePlan::Filter& filter = plan.FilterOf(c, s.members[c]);
    auto run = [&](size_t i, bool skipAnyMatchCheck) {
      rules[i].VisitResults(line, groups, skipAnyMatchCheck, [&](const sfe::FinderResultLoc& loc, std::string_view) {
        s.found.push_back({i, loc});
      });
    };
    // A match lies inside one group: rules whose matches need longer groups, or bytes the line
    // does not hold, are not searched.
    size_t longest = 0;
    for (const auto& span : groups.spans) longest = std::max(longest, span.second);
    auto mayMatch = [&](size_t i) { return plan.needs[i].MayMatch(longest, oneByte, longer); };
    // A rule outside the set searches at once: its first search is the check for any hit.
    for (size_t i : filter.unfiltered) {
      if (mayMatch(i)) run(i, true);
    }
    if (!filter.set) continue;
    size_t possible = 0, only = 0;
    for (size_t i : filter.setRules) {
      if (mayMatch(i)) possible++, only = i;
    }
    if (possible < 2) {
      if (possible == 1) run(only, true);
      continue;
    }
    s.hit.clear();
    RE2::Set::ErrorInfo error{};
    if (filter.set->Match(groups.buffer, &s.hit, &error)) {
      for (int h : s.hit) run(filter.setRules[static_cast<size_t>(h)], true);
    } else if (error.kind != RE2::Set::kNoError) {
      // The set could not answer (its automaton ran out of memory on a long line): every rule
      // searches on its own rather than none.
      for (size_t i : filter.setRules) run(i, false);
    }
  }
  if (s.found.empty()) return std::string(line);

  // The results in the rules' order (each rule's own in the order found); the rule listed first
  // takes the characters of its results.
  std::stable_sort(s.found.begin(), s.found.end(), [](const auto& a, const auto& b) { return a.rule < b.rule; });
  int64_t n = static_cast<int64_t>(longer ? base::RuneCountInString(line) : line.size());
  s.claimed.assign(static_cast<size_t>(n), 0);
  s.spans.clear();
  for (const auto& f : s.found) {
    const sfe::FinderResultLoc& r = f.loc;
    if (r.Start < 0 || r.End > n || r.Start >= r.End) continue;
    bool free = true;
    for (int64_t i = r.Start; i < r.End && free; i++) free = !s.claimed[static_cast<size_t>(i)];
    if (!free) continue;
    std::fill(s.claimed.begin() + r.Start, s.claimed.begin() + r.End, 1);
    s.spans.push_back({r.Start, r.End, f.rule});
  }
  std::sort(s.spans.begin(), s.spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });

  // Spans ascend and do not overlap: one walk over the line turns their characters into bytes.
  const bool oneByteEach = static_cast<size_t>(n) == line.size();
  size_t walkByte = 0;
  int64_t walkChar = 0;
  auto byteOf = [&](int64_t c) {
    if (oneByteEach) return static_cast<size_t>(c);
    for (; walkChar < c; walkChar++) walkByte += base::DecodeRuneInString(line.substr(walkByte)).size;
    return walkByte;
  };
  std::string out;
  out.reserve(line.size());
  size_t at = 0;
  for (const auto& span : s.spans) {
    size_t from = byteOf(span.start), to = byteOf(span.end);
    out.append(line.substr(at, from - at));
    out += sfe::masker::MaskDataCustom(line.substr(from, to - from), *plan.masks[span.rule]);
    at = to;
  }
  out.append(line.substr(at));
  return out;
}

}  // namespace masking
