// The rule-pattern finder: rules of a data kind and an RE2 expression that cut a text into groups
// of like characters and report the groups (or the hits inside them) the expression matches,
// with character offsets. Rules are compiled when they are decoded and read-only afterwards, so
// any number of threads may call Match on one rule at once.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/sensitive_finder_engine/class_run.h"

namespace re2 {
class RE2;
}

namespace sensitive_finder_engine {

// A reference to a rule of a rule catalogue (the finder leaves these empty).
struct RuleDocker {
  int64_t RuleID = 0;
  std::string RuleName;
  int64_t TagID = 0;
  bool IsSystem = false;
  std::string Kind;
  std::string KeyName;
  int64_t Version = 0;
};

// Character offsets of a hit: Start up to, not including, End.
struct FinderResultLoc {
  int64_t Start = 0;
  int64_t End = 0;
  friend bool operator==(const FinderResultLoc&, const FinderResultLoc&) = default;
};

struct FinderResult {
  std::string Content;  // the group, or the hit inside it for "find" rules
  std::string Kind;
  FinderResultLoc Loc;
  std::vector<RuleDocker> Rules;
};

// The groups of one text for one way of grouping (GroupText's), held in one buffer with a line
// feed between two groups (no group holds one).
struct TextGroups {
  std::string buffer;
  std::vector<std::pair<size_t, size_t>> spans;  // (offset, length) in buffer, in text order
  bool oneByteText = false;                       // the text holds one-byte characters only
  std::string_view Group(size_t i) const { return std::string_view(buffer).substr(spans[i].first, spans[i].second); }
};

// Whether GroupText leaves the one-byte character c out of every group (blanks, tabs, line
// feeds and backspaces): the characters on either side of it may still join one group.
constexpr bool LeftOutOfGroups(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\b'; }

// GroupText's groups of text in one buffer.
TextGroups GroupTextSpans(std::string_view text, const std::vector<std::string>& specialChars, bool containsLetter,
                          bool containsChinese);

// One way of grouping (GroupText's parameters) with the classes of the one-byte characters
// worked out once, for callers that cut many texts the same way. Read-only once built: any
// number of threads may Cut with one Grouping.
class Grouping {
 public:
  Grouping(std::vector<std::string> specialChars, bool containsLetter, bool containsChinese);
  // The groups of text, as GroupTextSpans gives them, into out (whose buffers are reused).
  void Cut(std::string_view text, TextGroups& out) const;
  // The one-byte characters this grouping and other class differently: a text of none of them
  // and of no longer character is cut alike by both.
  std::bitset<128> OneByteDifferences(const Grouping& other) const;
  // Whether this grouping and other class every character of more than one byte alike.
  bool SameBeyondOneByte(const Grouping& other) const;

 private:
  // The class of a character of more than one byte (ch is its text, U+FFFD for an invalid byte).
  int8_t ClassOf(char32_t rune, std::string_view ch) const;

  std::vector<std::string> specialChars_;
  bool containsLetter_;
  bool containsChinese_;
  int8_t ascii_[128];
};

// One finder rule.
struct ChineseRulePattern {
  int64_t ID = 0;
  std::string Kind;
  std::string Exp;  // RE2 syntax
  std::vector<std::string> SpecialChar;
  bool ContainsLetter = false;
  bool ContainsChinese = false;
  std::string Func;  // "find" reports every hit inside a matching group
  std::shared_ptr<const re2::RE2> Pattern;  // Exp compiled when the rule was decoded, or null
  // Exp in multi-line mode, for the groups of a text joined by line feeds: one search then finds
  // the groups Exp matches. Only for expressions that can never match a line feed and anchor
  // only with ^, $ and \b (null otherwise: each group is then tested on its own).
  std::shared_ptr<const re2::RE2> LinePattern;
  // LinePattern after a lazy skip of whole groups (null when LinePattern is, or when it does not
  // compile): a search anchored at a group's start ends inside the first group from there on
  // that Exp matches, found in one forward pass.
  std::shared_ptr<const re2::RE2> SeekPattern;
  // Exp as a whole-group class run, when it is one: groups are then tested without a search.
  std::optional<ClassRun> Run;

  // This rule without the shortcuts above: each group is tested on its own with Pattern. The
  // plain form the shortcuts are checked against.
  ChineseRulePattern WithoutShortcuts() const;

  // The results of this rule on text. A group that occurs several times is reported once at
  // each of its occurrences.
  std::vector<FinderResult> Match(std::string_view text) const;
  // The same, on groups of text already cut the way this rule cuts them (callers that run
  // several rules of one grouping cut the text once).
  std::vector<FinderResult> MatchGroups(std::string_view text, const TextGroups& groups) const;
  // MatchGroups' results handed to found one at a time, in the same order and within the same
  // bound, without building them: the location and the content. skipAnyMatchCheck leaves out
  // the first search for any hit at all, for callers that know of one or that expect one.
  using ResultVisitor = std::function<void(const FinderResultLoc& loc, std::string_view content)>;
  void VisitResults(std::string_view text, const TextGroups& groups, bool skipAnyMatchCheck,
                    const ResultVisitor& found) const;
};

// Cuts text into groups of like characters (see the finder's rules): digits, the special
// characters and, as asked, letters and Chinese characters join one group; blanks, tabs, line
// feeds and backspaces are skipped.
std::vector<std::string> GroupText(std::string_view text, const std::vector<std::string>& specialChars,
                                   bool containsLetter, bool containsChinese);

// One result: content[vStart:vEnd] (for "find"; else the whole content), at start plus the
// character offsets of vStart and vEnd.
FinderResult GetFinderResult(int64_t start, std::string_view kind, std::string_view content, size_t vStart,
                             size_t vEnd, std::string_view funcName);

// Byte offsets of the non-overlapping occurrences of substr in value (none for an empty substr).
std::vector<size_t> GetPosition(std::string_view value, std::string_view substr);

bool ElementInSlice(std::string_view e, const std::vector<std::string>& el);

// Decodes a rules text (a JSON array of rule objects) and compiles each rule's expression; a
// rule that does not compile keeps no expression and its error is logged.
base::Result<std::vector<ChineseRulePattern>> DecodeRules(std::string_view text);

// The built-in rules text and its eleven decoded rules.
std::string_view BuiltinRulesText();
const std::vector<ChineseRulePattern>& chineseFinderRules();

// The one-character class expressions of GroupText ("\d", "[a-zA-Z]", "[一-龥]").
const re2::RE2& NumberPattern();
const re2::RE2& LetterPattern();
const re2::RE2& ChinesePattern();

// The log rate limiter's counting structure (nothing in the engine reads it yet).
struct logCount {
  int64_t HitCount = 0;
  int64_t AllCount = 0;
  void Add(bool hit) {
    AllCount++;
    if (hit) HitCount++;
  }
  void Clear() { HitCount = AllCount = 0; }
};

struct countResult {
  bool IsHit = false;
  int64_t Timestamp = 0;
};

class rateLimiter {
 public:
  // Forgets the counts of (key, id).
  void Clear(const std::string& key, int64_t id);
  // Forgets the remembered result of (key, id).
  void DeleteResult(const std::string& key, int64_t id);
  size_t CountKeys() const;
  size_t ResultKeys() const;

 private:
  mutable std::mutex countMutex;
  std::map<std::string, std::map<int64_t, logCount>> counts;
  mutable std::shared_mutex listMutex;
  std::map<std::string, std::map<int64_t, countResult>> sensitiveList;
};

rateLimiter& logRateLimiter();

// The finder's start-up: the class expressions, the built-in rules, the rate limiter.
void Init();

}  // namespace sensitive_finder_engine
