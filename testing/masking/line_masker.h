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
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/masker/masker.h"

namespace masking {

// The built-in rules by the way they cut a line. A cut of several rules has one RE2::Set of their
// multi-line expressions: one search tells which of them can match any group at all. A cut of
// one rule needs none: the rule's own first search tells.
struct RulePlan {
  struct Cut {
    sensitive_finder_engine::Grouping grouping;
    std::vector<size_t> rules;       // positions in the rules list
    std::vector<size_t> unfiltered;  // rules the set does not answer for
    std::unique_ptr<RE2::Set> set;   // over setRules, in order; null for none
    std::vector<size_t> setRules;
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
  std::vector<Cut> cuts;
  std::vector<const sensitive_finder_engine::masker::MaskPosition*> masks;  // the rule of each rule's kind

  RulePlan() {
    namespace sfe = sensitive_finder_engine;
    const auto& rules = sfe::chineseFinderRules();
    std::vector<const sfe::ChineseRulePattern*> firsts;  // the parameters of each cut
    for (size_t i = 0; i < rules.size(); i++) {
      const auto& r = rules[i];
      masks.push_back(&sfe::masker::PositionOfKind(r.Kind));
      size_t c = 0;
      while (c < firsts.size() && !(firsts[c]->SpecialChar == r.SpecialChar &&
                                    firsts[c]->ContainsLetter == r.ContainsLetter &&
                                    firsts[c]->ContainsChinese == r.ContainsChinese)) {
        c++;
      }
      if (c == firsts.size()) {
        firsts.push_back(&r);
        cuts.push_back(Cut{sfe::Grouping(r.SpecialChar, r.ContainsLetter, r.ContainsChinese), {}, {}, nullptr, {}});
      }
      cuts[c].rules.push_back(i);
    }
    for (size_t j = 0; j < cuts.size(); j++) {
      for (size_t i = 0; i < j; i++) {
        cuts[j].likes.push_back({i, cuts[j].grouping.OneByteDifferences(cuts[i].grouping),
                                 cuts[j].grouping.SameBeyondOneByte(cuts[i].grouping)});
      }
    }
    for (Cut& cut : cuts) {
      if (cut.rules.size() < 2) {
        cut.unfiltered = cut.rules;
        continue;
      }
      cut.set = std::make_unique<RE2::Set>(RE2::Options(), RE2::UNANCHORED);
      for (size_t i : cut.rules) {
        if (rules[i].LinePattern && cut.set->Add(rules[i].LinePattern->pattern(), nullptr) >= 0) {
          cut.setRules.push_back(i);
        } else {
          cut.unfiltered.push_back(i);
        }
      }
      if (cut.setRules.empty() || !cut.set->Compile()) {
        cut.unfiltered = cut.rules;
        cut.setRules.clear();
        cut.set = nullptr;
      }
    }
  }
};

inline std::string MaskLine(std::string_view line) {
  namespace sfe = sensitive_finder_engine;
  static const RulePlan plan;
  const auto& rules = sfe::chineseFinderRules();
  // Buffers kept from one line to the next.
  struct Scratch {
    std::vector<sfe::TextGroups> groups;  // per cut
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
  for (size_t c = 0; c < plan.cuts.size(); c++) {
    const RulePlan::Cut& cut = plan.cuts[c];
    const sfe::TextGroups* groups = nullptr;
    for (const RulePlan::Cut::Like& like : cut.likes) {
      if ((like.differences & oneByte).none() && (!longer || like.sameBeyondOneByte)) {
        groups = &s.groups[like.cut];
        break;
      }
    }
    if (groups == nullptr) {
      cut.grouping.Cut(line, s.groups[c]);
      groups = &s.groups[c];
    }
    auto run = [&](size_t i, bool skipAnyMatchCheck) {
      rules[i].VisitResults(line, *groups, skipAnyMatchCheck, [&](const sfe::FinderResultLoc& loc, std::string_view) {
        s.found.push_back({i, loc});
      });
    };
    // A rule alone in its cut searches at once: its first search is the check for any hit.
    for (size_t i : cut.unfiltered) run(i, cut.rules.size() == 1);
    s.hit.clear();
    if (cut.set && cut.set->Match(groups->buffer, &s.hit)) {
      for (int h : s.hit) run(cut.setRules[static_cast<size_t>(h)], true);
    }
  }
  if (s.found.empty()) return std::string(line);

  // The results in the rules' order (each rule's own in the order found); the rule listed first
  // takes the characters of its results.
  std::stable_sort(s.found.begin(), s.found.end(), [](const auto& a, const auto& b) { return a.rule < b.rule; });
  int64_t n = static_cast<int64_t>(base::RuneCountInString(line));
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
