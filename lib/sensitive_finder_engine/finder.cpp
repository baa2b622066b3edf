// Grouping, matching and positions of the rule-pattern finder, and its start-up.
#include "lib/sensitive_finder_engine/finder.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/occurrences.h"
#include "lib/sensitive_finder_engine/utils/utils.h"

namespace sensitive_finder_engine {

std::shared_ptr<const re2::RE2> CompileRule(const std::string& exp);

namespace {

enum class CharKind { Number, Letter, Chinese, Char, Unknown };

// The kinds of the class expressions, tested directly: "\d" is an ASCII digit, "[a-zA-Z]" an
// ASCII letter, "[一-龥]" a code point from U+4E00 to U+9FA5 (an invalid byte is U+FFFD).
CharKind KindOf(char32_t c, std::string_view text, const std::vector<std::string>& specialChars) {
  if (c >= '0' && c <= '9') return CharKind::Number;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return CharKind::Letter;
  if (c >= 0x4E00 && c <= 0x9FA5) return CharKind::Chinese;
  if (ElementInSlice(text, specialChars)) return CharKind::Char;
  return CharKind::Unknown;
}

bool Joins(CharKind k, bool containsLetter, bool containsChinese) {
  return k == CharKind::Number || k == CharKind::Char || (containsLetter && k == CharKind::Letter) ||
         (containsChinese && k == CharKind::Chinese);
}

// The results of one search hold at most this many bytes per byte of the text searched (plus a
// floor), so a text of many repeated values cannot grow them without bound.
constexpr size_t kResultBytesPerTextByte = 16;
constexpr size_t kResultBytesFloor = 1 << 20;

// The hits of re in g, leftmost-first and non-overlapping: byte ranges of g.
std::vector<std::pair<size_t, size_t>> FindAll(const re2::RE2& re, std::string_view g) {
  std::vector<std::pair<size_t, size_t>> hits;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= g.size() && re.Match(re2::StringPiece(g.data(), g.size()), pos, g.size(), RE2::UNANCHORED, &m, 1)) {
    size_t hs = static_cast<size_t>(m.data() - g.data());
    size_t he = hs + m.size();
    hits.emplace_back(hs, he);
    if (he > pos) {
      pos = he;
    } else {
      if (pos >= g.size()) break;
      pos += std::max<size_t>(base::DecodeRuneInString(g.substr(pos)).size, 1);
    }
  }
  return hits;
}

rateLimiter* limiter = nullptr;
const std::vector<ChineseRulePattern>* builtinRules = nullptr;
const re2::RE2* numberPattern = nullptr;
const re2::RE2* letterPattern = nullptr;
const re2::RE2* chinesePattern = nullptr;
std::once_flag finderOnce;

}  // namespace

bool ElementInSlice(std::string_view e, const std::vector<std::string>& el) {
  return std::find(el.begin(), el.end(), e) != el.end();
}

TextGroups GroupTextSpans(std::string_view text, const std::vector<std::string>& specialChars, bool containsLetter,
                          bool containsChinese) {
  TextGroups out;
  out.buffer.reserve(text.size());
  size_t openAt = 0;
  bool open = false;
  CharKind openKind = CharKind::Unknown;
  std::string c;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRuneInString(text);
    std::string_view raw = text.substr(0, r.size);
    text.remove_prefix(r.size);
    if (r.rune == ' ' || r.rune == '\t' || r.rune == '\n' || r.rune == '\b') continue;
    std::string_view ch = raw;
    if (r.rune == base::kRuneError && r.size == 1) {
      c.clear();
      base::AppendRune(c, r.rune);
      ch = c;
    }
    CharKind k = KindOf(r.rune, ch, specialChars);
    bool joins = open && (k == openKind || (Joins(k, containsLetter, containsChinese) &&
                                            Joins(openKind, containsLetter, containsChinese)));
    if (!joins) {
      if (open) out.spans.emplace_back(openAt, out.buffer.size() - openAt);
      open = true;
      openAt = out.buffer.size();
      openKind = k;
    }
    out.buffer.append(ch);
  }
  if (open) out.spans.emplace_back(openAt, out.buffer.size() - openAt);
  return out;
}

std::vector<std::string> GroupText(std::string_view text, const std::vector<std::string>& specialChars,
                                   bool containsLetter, bool containsChinese) {
  TextGroups g = GroupTextSpans(text, specialChars, containsLetter, containsChinese);
  std::vector<std::string> groups;
  groups.reserve(g.spans.size());
  for (size_t i = 0; i < g.spans.size(); i++) groups.emplace_back(g.Group(i));
  return groups;
}

FinderResult GetFinderResult(int64_t start, std::string_view kind, std::string_view content, size_t vStart,
                             size_t vEnd, std::string_view funcName) {
  vStart = std::min(vStart, content.size());
  vEnd = std::clamp(vEnd, vStart, content.size());
  FinderResult r;
  int64_t rStart = static_cast<int64_t>(base::RuneCountInString(content.substr(0, vStart)));
  int64_t rEnd = rStart + static_cast<int64_t>(base::RuneCountInString(content.substr(vStart, vEnd - vStart)));
  r.Content = funcName == "find" ? std::string(content.substr(vStart, vEnd - vStart)) : std::string(content);
  r.Kind = std::string(kind);
  r.Loc = {start + rStart, start + rEnd};
  return r;
}

std::vector<size_t> GetPosition(std::string_view value, std::string_view substr) {
  std::vector<size_t> out;
  if (substr.empty()) return out;
  size_t from = 0;
  while (true) {
    size_t at = value.find(substr, from);
    if (at == std::string_view::npos) break;
    out.push_back(at);
    from = at + substr.size();
  }
  return out;
}

std::vector<FinderResult> ChineseRulePattern::Match(std::string_view text) const {
  return MatchGroups(text, GroupTextSpans(text, SpecialChar, ContainsLetter, ContainsChinese));
}

namespace {

// The byte offsets of each pattern's non-overlapping occurrences in text, at most limit in all:
// a plain search per pattern for a few patterns, one automaton pass for many.
std::vector<std::vector<size_t>> Occurrences(std::string_view text, const std::vector<std::string_view>& patterns,
                                             size_t limit, bool* complete) {
  constexpr size_t kFewPatterns = 8;
  *complete = true;
  if (patterns.size() > kFewPatterns) {
    OccurrenceFinder finder;
    for (std::string_view p : patterns) finder.Add(p);
    return finder.Find(text, limit, complete);
  }
  std::vector<std::vector<size_t>> found(patterns.size());
  size_t total = 0;
  for (size_t i = 0; i < patterns.size(); i++) {
    for (size_t from = 0;;) {
      size_t at = text.find(patterns[i], from);
      if (at == std::string_view::npos) break;
      if (total == limit) {
        *complete = false;
        return found;
      }
      found[i].push_back(at);
      total++;
      from = at + patterns[i].size();
    }
  }
  return found;
}

}  // namespace

std::vector<FinderResult> ChineseRulePattern::MatchGroups(std::string_view text, const TextGroups& groups) const {
  std::shared_ptr<const re2::RE2> re = Pattern ? Pattern : CompileRule(Exp);
  std::vector<FinderResult> results;
  if (!re) return results;
  // The matching groups, each distinct text once, in the order of their first appearance: a
  // group met again has had all its occurrences reported already.
  std::vector<std::string_view> matching;
  constexpr size_t kFewGroups = 16;  // below this a scan of the earlier groups beats hashing
  std::unordered_set<std::string_view> seen;
  size_t n = groups.spans.size();
  for (size_t i = 0; i < n; i++) {
    std::string_view g = groups.Group(i);
    bool again = false;
    if (n <= kFewGroups) {
      for (size_t j = 0; j < i && !again; j++) again = groups.Group(j) == g;
    } else {
      again = !seen.insert(g).second;
    }
    if (again) continue;
    if (RE2::PartialMatch(re2::StringPiece(g.data(), g.size()), *re)) matching.push_back(g);
  }
  if (matching.empty()) return results;

  size_t budget = std::max(kResultBytesFloor, text.size() * kResultBytesPerTextByte);
  bool complete = true;
  std::vector<std::vector<size_t>> positions = Occurrences(text, matching, budget, &complete);

  // Character offsets of the byte positions, counted in one pass over the text.
  std::vector<size_t> all;
  for (const auto& ps : positions) all.insert(all.end(), ps.begin(), ps.end());
  std::sort(all.begin(), all.end());
  std::vector<int64_t> charsBefore(all.size());
  size_t bytePos = 0;
  int64_t chars = 0;
  for (size_t i = 0; i < all.size(); i++) {
    chars += static_cast<int64_t>(base::RuneCountInString(text.substr(bytePos, all[i] - bytePos)));
    bytePos = all[i];
    charsBefore[i] = chars;
  }
  auto startOf = [&](size_t p) { return charsBefore[static_cast<size_t>(std::lower_bound(all.begin(), all.end(), p) - all.begin())]; };

  size_t used = 0;
  for (size_t gi = 0; gi < matching.size() && used < budget; gi++) {
    std::string_view g = matching[gi];
    std::vector<std::pair<size_t, size_t>> hits;
    if (Func == "find") {
      hits = FindAll(*re, g);
    } else {
      hits.emplace_back(0, g.size());
    }
    for (size_t p : positions[gi]) {
      int64_t start = startOf(p);
      for (auto [hs, he] : hits) {
        results.push_back(GetFinderResult(start, Kind, g, hs, he, Func));
        used += results.back().Content.size() + sizeof(FinderResult);
      }
      if (used >= budget) break;
    }
  }
  if (!complete || used >= budget) {
    utils::LogsErrorf("too many results of rule %d, the first %d kept", ID, results.size());
  }
  return results;
}

void rateLimiter::Clear(const std::string& key, int64_t id) {
  std::lock_guard<std::mutex> lock(countMutex);
  auto it = counts.find(key);
  if (it == counts.end()) return;
  it->second.erase(id);
  if (it->second.empty()) counts.erase(it);
}

void rateLimiter::DeleteResult(const std::string& key, int64_t id) {
  std::unique_lock<std::shared_mutex> lock(listMutex);
  auto it = sensitiveList.find(key);
  if (it == sensitiveList.end()) return;
  it->second.erase(id);
  if (it->second.empty()) sensitiveList.erase(it);
}

size_t rateLimiter::CountKeys() const {
  std::lock_guard<std::mutex> lock(countMutex);
  return counts.size();
}

size_t rateLimiter::ResultKeys() const {
  std::shared_lock<std::shared_mutex> lock(listMutex);
  return sensitiveList.size();
}

void Init() {
  std::call_once(finderOnce, [] {
    numberPattern = new re2::RE2("\\d");
    chinesePattern = new re2::RE2("[一-龥]");
    letterPattern = new re2::RE2("[a-zA-Z]");
    base::Result<std::vector<ChineseRulePattern>> rules = DecodeRules(BuiltinRulesText());
    if (!rules.ok()) {
      utils::LogsErrorf("init chinese rules failed, reason=%v", rules.err());
      builtinRules = new std::vector<ChineseRulePattern>();
    } else {
      builtinRules = new std::vector<ChineseRulePattern>(std::move(rules).value());
    }
    limiter = new rateLimiter();
  });
}

const std::vector<ChineseRulePattern>& chineseFinderRules() {
  Init();
  return *builtinRules;
}

rateLimiter& logRateLimiter() {
  Init();
  return *limiter;
}

const re2::RE2& NumberPattern() {
  Init();
  return *numberPattern;
}
const re2::RE2& LetterPattern() {
  Init();
  return *letterPattern;
}
const re2::RE2& ChinesePattern() {
  Init();
  return *chinesePattern;
}

}  // namespace sensitive_finder_engine
