// Masks the sensitive values the finder's built-in rules find in one log line, each by the
// masker rule of its kind: the composition the masking benchmark and fuzz target drive. The line
// is cut once per way of grouping; rules the line cannot hold a match of are not searched, and
// one RE2::Set search over the groups picks, among the others, the rules worth running.
// Where values of two rules overlap, the rule listed first keeps its value. Safe from any thread.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <bit>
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
// its groups. Over one line's groups, the rules that may match and search the joined groups are
// searched together: one RE2::Set of their multi-line expressions, built for that choice of
// rules on first use, tells which of them match at all. A lone rule needs none: its own first
// search tells.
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
  // One search of some rules' multi-line expressions; a null set (it did not build) leaves each
  // rule to search on its own.
  struct SetSearch {
    std::unique_ptr<RE2::Set> set;
    std::vector<size_t> rules;  // of the set's expressions, in order
  };
  std::vector<Cut> cuts;
  std::vector<const sensitive_finder_engine::masker::MaskPosition*> masks;  // the rule of each rule's kind
  std::vector<sensitive_finder_engine::MatchNeeds> needs;                     // of each rule's matches
  // Rules a set may answer for: those searching the joined groups, other than class runs (tested
  // without a search, cheaper than a set's answer). None when there are too many rules to keep
  // a set for every choice of them.
  std::vector<bool> inSets;

  RulePlan() {
    namespace sfe = sensitive_finder_engine;
    const auto& rules = sfe::chineseFinderRules();
    std::vector<const sfe::ChineseRulePattern*> firsts;  // the parameters of each cut
    for (size_t i = 0; i < rules.size(); i++) {
      const auto& r = rules[i];
      masks.push_back(&sfe::masker::PositionOfKind(r.Kind));
      needs.push_back(sfe::MatchNeeds::Of(r.Exp));
      inSets.push_back(rules.size() <= kMaxSetRules && !r.Run && r.LinePattern);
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
    size_t choices = rules.size() <= kMaxSetRules ? size_t{1} << rules.size() : 0;
    setOnce = std::make_unique<std::once_flag[]>(choices);
    sets.resize(choices);
  }

  // The set search of the rules in `chosen` (a bit per rule, all of them inSets).
  const SetSearch& SetOf(uint32_t chosen) const {
    std::call_once(setOnce[chosen], [&] { sets[chosen] = BuildSet(chosen); });
    return sets[chosen];
  }

 private:
  static constexpr size_t kMaxSetRules = 12;

  static SetSearch BuildSet(uint32_t chosen) {
    const auto& rules = sensitive_finder_engine::chineseFinderRules();
    SetSearch out;
    out.set = std::make_unique<RE2::Set>(RE2::Options(), RE2::UNANCHORED);
    for (size_t i = 0; i < rules.size(); i++) {
      if (!(chosen & (uint32_t{1} << i))) continue;
      if (out.set->Add(rules[i].LinePattern->pattern(), nullptr) < 0) {
        out.set = nullptr;
        break;
      }
      out.rules.push_back(i);
    }
    if (out.set && !out.set->Compile()) out.set = nullptr;
    if (!out.set) out.rules.clear();
    return out;
  }

  std::unique_ptr<std::once_flag[]> setOnce;   // per choice of rules
  mutable std::vector<SetSearch> sets;          // per choice of rules, each written once
};

inline std::string MaskLine(std::string_view line) {
  namespace sfe = sensitive_finder_engine;
  static const RulePlan plan;
  const auto& rules = sfe::chineseFinderRules();
  // Buffers kept from one line to the next.
  struct Scratch {
    std::vector<sfe::TextGroups> groups;  // per cut
    std::vector<size_t> owner;            // per cut: the cut whose groups it takes
    std::vector<int> hit;
    struct Found {
      size_t rule;
      sfe::FinderResultLoc loc;
    };
    std::vector<Found> found;
    std::vector<Found> inOrder;   // found, by rule
    std::vector<size_t> firstOf;  // per rule: where its results go in inOrder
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
  // The one-byte characters of the line, whether it holds longer ones, and its longest run of
  // digits as a group may hold it (characters left out of groups do not end a run).
  sfe::TextFacts facts;
  size_t digits = 0;
  for (char c : line) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      facts.present.set(b);
      if (b >= '0' && b <= '9') {
        facts.digitRun = std::max(facts.digitRun, ++digits);
      } else if (!sfe::LeftOutOfGroups(b)) {
        digits = 0;
      }
    } else {
      facts.longer = true;
      digits = 0;
    }
  }
  const std::bitset<128>& oneByte = facts.present;
  const bool longer = facts.longer;
  // Each cut takes the groups of the first earlier cut that cuts the line alike (that is, of
  // the cut that one takes them from: cutting alike is transitive), or cuts the line itself.
  s.owner.resize(plan.cuts.size());
  for (size_t c = 0; c < plan.cuts.size(); c++) {
    s.owner[c] = c;
    for (const RulePlan::Cut::Like& like : plan.cuts[c].likes) {
      if ((like.differences & oneByte).none() && (!longer || like.sameBeyondOneByte)) {
        s.owner[c] = s.owner[like.cut];
        break;
      }
    }
  }
  // The rules of the cuts sharing each cut's groups, searched together.
  for (size_t c = 0; c < plan.cuts.size(); c++) {
    if (s.owner[c] != c) continue;
    // A line none of these rules may match in, however long its groups, is not cut.
    bool any = false;
    facts.longest = SIZE_MAX;
    for (size_t m = c; m < plan.cuts.size() && !any; m++) {
      if (s.owner[m] != c) continue;
      for (size_t i : plan.cuts[m].rules) any = any || plan.needs[i].MayMatch(facts);
    }
    if (!any) continue;
    plan.cuts[c].grouping.Cut(line, s.groups[c]);
    const sfe::TextGroups& groups = s.groups[c];
    auto run = [&](size_t i) {
      // Its first search is the check for any hit.
      rules[i].VisitResults(line, groups, true, [&](const sfe::FinderResultLoc& loc, std::string_view) {
        s.found.push_back({i, loc});
      });
    };
    // A match lies inside one group: rules whose matches need longer groups, longer runs of
    // digits or bytes the line does not hold are not searched.
    facts.longest = 0;
    for (const auto& span : groups.spans) facts.longest = std::max(facts.longest, span.second);
    uint32_t chosen = 0;  // the rules left to the set search
    for (size_t m = c; m < plan.cuts.size(); m++) {
      if (s.owner[m] != c) continue;
      for (size_t i : plan.cuts[m].rules) {
        if (!plan.needs[i].MayMatch(facts)) continue;
        if (plan.inSets[i]) {
          chosen |= uint32_t{1} << i;
        } else {
          run(i);
        }
      }
    }
    if (std::popcount(chosen) < 2) {
      if (chosen != 0) run(static_cast<size_t>(std::countr_zero(chosen)));
      continue;
    }
    const RulePlan::SetSearch& search = plan.SetOf(chosen);
    s.hit.clear();
    RE2::Set::ErrorInfo error{};
    if (search.set && search.set->Match(groups.buffer, &s.hit, &error)) {
      for (int h : s.hit) run(search.rules[static_cast<size_t>(h)]);
    } else if (!search.set || error.kind != RE2::Set::kNoError) {
      // The set could not answer (it did not build, or its automaton ran out of memory on a
      // long line): every rule searches on its own rather than none.
      for (uint32_t left = chosen; left != 0; left &= left - 1) run(static_cast<size_t>(std::countr_zero(left)));
    }
  }
  if (s.found.empty()) return std::string(line);

  // The results in the rules' order (each rule's own in the order found, placed by counting);
  // the rule listed first takes the characters of its results.
  s.firstOf.assign(rules.size() + 1, 0);
  for (const auto& f : s.found) s.firstOf[f.rule + 1]++;
  for (size_t i = 1; i <= rules.size(); i++) s.firstOf[i] += s.firstOf[i - 1];
  s.inOrder.resize(s.found.size());
  for (const auto& f : s.found) s.inOrder[s.firstOf[f.rule]++] = f;
  int64_t n = static_cast<int64_t>(longer ? base::RuneCountInString(line) : line.size());
  s.claimed.assign(static_cast<size_t>(n), 0);
  s.spans.clear();
  for (const auto& f : s.inOrder) {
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
