// Grouping, matching and positions of the rule-pattern finder, and its start-up.
#include "lib/sensitive_finder_engine/finder.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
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

// The hits of re in g, leftmost-first and non-overlapping, into hits: byte ranges of g.
void FindAll(const re2::RE2& re, std::string_view g, std::vector<std::pair<size_t, size_t>>& hits) {
  hits.clear();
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

namespace {

// The class of the characters no group holds.
constexpr int8_t kSkipped = 100;

}  // namespace

Grouping::Grouping(std::vector<std::string> specialChars, bool containsLetter, bool containsChinese)
    : specialChars_(std::move(specialChars)), containsLetter_(containsLetter), containsChinese_(containsChinese) {
  // Characters of joining kinds share one class; every other kind is a class of its own. A
  // character joins the open group when their classes agree.
  auto classOf = [&](CharKind k) {
    return static_cast<int8_t>(Joins(k, containsLetter_, containsChinese_) ? -1 : static_cast<int>(k));
  };
  std::fill(std::begin(ascii_), std::end(ascii_), classOf(CharKind::Unknown));
  for (char b = '0'; b <= '9'; b++) ascii_[static_cast<size_t>(b)] = classOf(CharKind::Number);
  for (char b = 'a'; b <= 'z'; b++) {
    ascii_[static_cast<size_t>(b)] = ascii_[static_cast<size_t>(b - 'a' + 'A')] = classOf(CharKind::Letter);
  }
  for (const std::string& special : specialChars_) {
    if (special.size() != 1 || static_cast<unsigned char>(special[0]) >= 0x80) continue;
    unsigned char b = static_cast<unsigned char>(special[0]);
    bool digitOrLetter = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (!digitOrLetter) ascii_[b] = classOf(CharKind::Char);
  }
  for (size_t b = 0; b < 128; b++) {
    if (LeftOutOfGroups(static_cast<unsigned char>(b))) ascii_[b] = kSkipped;
  }
}

int8_t Grouping::ClassOf(char32_t rune, std::string_view ch) const {
  CharKind k = KindOf(rune, ch, specialChars_);
  return static_cast<int8_t>(Joins(k, containsLetter_, containsChinese_) ? -1 : static_cast<int>(k));
}

namespace {

// Where Cut is: the buffer written so far, the class of the open group (kSkipped for none) and
// where that group began.
struct CutState {
  char* base;
  char* w;
  int openClass;
  char* groupStart;
  std::vector<std::pair<size_t, size_t>>* spans;

  // The open group, if any, ends; one of class cls begins.
  [[gnu::always_inline]] void Open(int cls) {
    if (openClass != kSkipped) {
      spans->emplace_back(groupStart - base, w - groupStart);
      *w++ = '\n';
    }
    openClass = cls;
    groupStart = w;
  }
};

}  // namespace

void Grouping::Cut(std::string_view text, TextGroups& out) const {
  // At most four bytes per byte of text: a one-byte invalid character grows to three, and a
  // separator may follow each character.
  out.buffer.resize(text.size() * 4);
  out.spans.clear();
  out.spans.reserve(text.size() / 4 + 4);
  bool oneByteText = true;
  CutState st{out.buffer.data(), out.buffer.data(), kSkipped, out.buffer.data(), &out.spans};
  static constexpr std::string_view kInvalid = "\xEF\xBF\xBD";  // U+FFFD
  const unsigned char* const t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (t[i] >= 0x80) {
      oneByteText = false;
      base::DecodedRune r = base::DecodeRuneInString(text.substr(i));
      std::string_view ch = text.substr(i, r.size);
      if (r.rune == base::kRuneError && r.size == 1) ch = kInvalid;
      int cls = ClassOf(r.rune, ch);
      i += r.size;
      if (cls != st.openClass) st.Open(cls);
      std::memcpy(st.w, ch.data(), ch.size());
      st.w += ch.size();
      continue;
    }
    // One-byte characters, the common case, classed by the table: the run of those of one
    // class (skipped characters left out) goes in at once.
    int cls = ascii_[t[i]];
    if (cls == kSkipped) {
      i++;
      continue;
    }
    if (cls != st.openClass) st.Open(cls);
    char* w = st.w;
    *w++ = static_cast<char>(t[i++]);
    while (i < n && t[i] < 0x80) {
      int c = ascii_[t[i]];
      if (c == cls) {
        *w++ = static_cast<char>(t[i]);
      } else if (c != kSkipped) {
        break;
      }
      i++;
    }
    st.w = w;
  }
  if (st.openClass != kSkipped) out.spans.emplace_back(st.groupStart - st.base, st.w - st.groupStart);
  out.buffer.resize(static_cast<size_t>(st.w - st.base));
  out.oneByteText = oneByteText;
}

std::bitset<128> Grouping::OneByteDifferences(const Grouping& other) const {
  std::bitset<128> out;
  for (size_t b = 0; b < 128; b++) out[b] = ascii_[b] != other.ascii_[b];
  return out;
}

bool Grouping::SameBeyondOneByte(const Grouping& other) const {
  // Characters of more bytes are classed by the Chinese flag and the specials that are not one
  // byte below 0x80 (compared as written, which may tell apart what would class alike).
  auto longer = [](const std::vector<std::string>& specials) {
    std::vector<std::string> out;
    for (const std::string& s : specials) {
      if (s.size() != 1 || static_cast<unsigned char>(s[0]) >= 0x80) out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  return containsChinese_ == other.containsChinese_ && longer(specialChars_) == longer(other.specialChars_);
}

TextGroups GroupTextSpans(std::string_view text, const std::vector<std::string>& specialChars, bool containsLetter,
                          bool containsChinese) {
  TextGroups out;
  Grouping(specialChars, containsLetter, containsChinese).Cut(text, out);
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

// Patterns up to this long are searched with the library's search, whose time per position is
// bounded by the pattern's length; longer ones with the linear search below.
constexpr size_t kShortPattern = 64;

// GetPosition in time linear in text and pattern (prefix-function search), for long patterns
// over repetitive texts.
std::vector<size_t> PositionsLinear(std::string_view text, std::string_view pattern) {
  std::vector<uint32_t> border(pattern.size(), 0);
  for (size_t i = 1, k = 0; i < pattern.size(); i++) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) k++;
    border[i] = static_cast<uint32_t>(k);
  }
  std::vector<size_t> out;
  for (size_t i = 0, k = 0; i < text.size(); i++) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) k++;
    if (k == pattern.size()) {
      out.push_back(i + 1 - k);
      k = 0;  // occurrences do not overlap: the search goes on after this one
    }
  }
  return out;
}

// The byte offsets of several patterns' occurrences: those of pattern i are at[first[i]] up to
// at[first[i + 1]].
struct Positions {
  std::vector<size_t> at;
  std::vector<size_t> first;
  std::span<const size_t> Of(size_t i) const { return std::span<const size_t>(at).subspan(first[i], first[i + 1] - first[i]); }
};

// The byte offsets of each pattern's non-overlapping occurrences in text, at most limit in all,
// into out: a plain search per pattern for a few patterns, one automaton pass for many.
void Occurrences(std::string_view text, const std::vector<std::string_view>& patterns, size_t limit,
                 Positions& out, bool* complete) {
  constexpr size_t kFewPatterns = 8;
  *complete = true;
  out.at.clear();
  out.first.clear();
  if (patterns.size() > kFewPatterns) {
    std::vector<std::vector<size_t>> found = OccurrenceFinder(patterns).Find(text, limit, complete);
    for (const std::vector<size_t>& at : found) {
      out.first.push_back(out.at.size());
      out.at.insert(out.at.end(), at.begin(), at.end());
    }
    out.first.push_back(out.at.size());
    return;
  }
  for (size_t i = 0; i < patterns.size(); i++) {
    out.first.push_back(out.at.size());
    if (!*complete) continue;
    size_t room = limit - out.at.size();
    if (patterns[i].size() <= kShortPattern) {
      // One more than there is room for tells whether there were more.
      AppendPositions(text, patterns[i], out.at, room + 1);
    } else {
      std::vector<size_t> at = PositionsLinear(text, patterns[i]);
      out.at.insert(out.at.end(), at.begin(), at.begin() + static_cast<ptrdiff_t>(std::min(at.size(), room + 1)));
    }
    if (out.at.size() > limit) {
      out.at.resize(limit);
      *complete = false;
    }
  }
  out.first.push_back(out.at.size());
}

// Keeps the first of each distinct text of groups, in order (a group met again has had all its
// occurrences reported already).
void KeepDistinct(std::vector<std::string_view>& groups) {
  constexpr size_t kFew = 16;  // below this a scan of the earlier groups beats hashing
  size_t kept = 0;
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < groups.size(); i++) {
    std::string_view g = groups[i];
    bool again = false;
    if (groups.size() <= kFew) {
      for (size_t o = 0; o < kept && !again; o++) again = groups[o] == g;
    } else {
      again = !seen.insert(g).second;
    }
    if (!again) groups[kept++] = g;
  }
  groups.resize(kept);
}

// Each of the following puts into matching the distinct groups the rule matches, in the order of
// their first appearance.

// Tests each distinct group on its own.
void MatchingGroups(const re2::RE2& re, const TextGroups& groups, std::vector<std::string_view>& matching) {
  matching.clear();
  for (size_t i = 0; i < groups.spans.size(); i++) matching.push_back(groups.Group(i));
  KeepDistinct(matching);
  size_t kept = 0;
  for (std::string_view g : matching) {
    if (RE2::PartialMatch(re2::StringPiece(g.data(), g.size()), re)) matching[kept++] = g;
  }
  matching.resize(kept);
}

// The groups the whole of which is the run.
void MatchingRuns(const ClassRun& run, const TextGroups& groups, std::vector<std::string_view>& matching) {
  matching.clear();
  for (size_t i = 0; i < groups.spans.size(); i++) {
    std::string_view g = groups.Group(i);
    if (run.Matches(g)) matching.push_back(g);
  }
  KeepDistinct(matching);
}

// One search over the joined groups with the multi-line form of the expression: each hit names
// the group it lies in, and the search goes on at the next group.
void MatchingGroupsInOnePass(const re2::RE2& lineRe, const re2::RE2* seekRe, const TextGroups& groups,
                             bool skipAnyMatchCheck, std::vector<std::string_view>& matching) {
  matching.clear();
  re2::StringPiece all(groups.buffer.data(), groups.buffer.size());
  // Most texts hold nothing a rule matches: a search for any hit at all settles that fastest.
  if (!skipAnyMatchCheck && !RE2::PartialMatch(all, lineRe)) return;
  re2::StringPiece m;
  if (seekRe != nullptr) {
    // Each search starts at a group's start and ends inside the next group with a hit.
    for (size_t k = 0; k < groups.spans.size();) {
      if (!seekRe->Match(all, groups.spans[k].first, all.size(), RE2::ANCHOR_START, &m, 1)) break;
      size_t end = static_cast<size_t>(m.data() - all.data()) + m.size();
      while (k < groups.spans.size() && groups.spans[k].first + groups.spans[k].second < end) k++;
      if (k == groups.spans.size()) break;
      matching.push_back(groups.Group(k));
      k++;
    }
    KeepDistinct(matching);
    return;
  }
  size_t pos = 0;
  size_t k = 0;
  while (pos <= all.size() && k < groups.spans.size() && lineRe.Match(all, pos, all.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - all.data());
    while (k < groups.spans.size() && groups.spans[k].first + groups.spans[k].second < at) k++;
    if (k == groups.spans.size()) break;
    matching.push_back(groups.Group(k));
    k++;
    pos = k < groups.spans.size() ? groups.spans[k].first : all.size() + 1;
  }
  KeepDistinct(matching);
}

// The buffers one VisitResults call works in. Each thread keeps one set from one call to the
// next; a call made from inside a visitor, finding them in use, works in a set of its own.
struct VisitBuffers {
  std::vector<std::string_view> matching;
  Positions positions;
  std::vector<size_t> sorted;          // all positions, ascending
  std::vector<int64_t> charsBefore;    // per sorted position
  std::vector<std::pair<size_t, size_t>> hits;        // byte ranges of "find" hits in a group
  std::vector<std::pair<int64_t, int64_t>> hitChars;  // their character ranges

  // Drops buffers a long text grew, so a thread does not keep them.
  void Trim() {
    constexpr size_t kKept = size_t{1} << 14;  // elements
    auto trim = [](auto& v) {
      if (v.capacity() > kKept) std::remove_reference_t<decltype(v)>().swap(v);
    };
    trim(matching);
    trim(positions.at);
    trim(positions.first);
    trim(sorted);
    trim(charsBefore);
    trim(hits);
    trim(hitChars);
  }
};

class BorrowedBuffers {
 public:
  BorrowedBuffers() {
    if (inUse) {
      own_ = std::make_unique<VisitBuffers>();
    } else {
      inUse = true;
    }
  }
  ~BorrowedBuffers() {
    if (own_) return;
    kept.Trim();
    inUse = false;
  }
  BorrowedBuffers(const BorrowedBuffers&) = delete;
  BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
  VisitBuffers& Get() { return own_ ? *own_ : kept; }

 private:
  static thread_local VisitBuffers kept;
  static thread_local bool inUse;
  std::unique_ptr<VisitBuffers> own_;
};

thread_local VisitBuffers BorrowedBuffers::kept;
thread_local bool BorrowedBuffers::inUse = false;

}  // namespace

ChineseRulePattern ChineseRulePattern::WithoutShortcuts() const {
  ChineseRulePattern plain = *this;
  plain.LinePattern = nullptr;
  plain.SeekPattern = nullptr;
  plain.Run = std::nullopt;
  return plain;
}

std::vector<FinderResult> ChineseRulePattern::MatchGroups(std::string_view text, const TextGroups& groups) const {
  std::vector<FinderResult> results;
  VisitResults(text, groups, false, [&](const FinderResultLoc& loc, std::string_view content) {
    FinderResult r;
    r.Content = std::string(content);
    r.Kind = Kind;
    r.Loc = loc;
    results.push_back(std::move(r));
  });
  return results;
}

void ChineseRulePattern::VisitResults(std::string_view text, const TextGroups& groups, bool skipAnyMatchCheck,
                                      const ResultVisitor& found) const {
  std::shared_ptr<const re2::RE2> compiled;  // only for a rule decoded without its expression
  const re2::RE2* re = Pattern.get();
  if (re == nullptr) {
    compiled = CompileRule(Exp);
    re = compiled.get();
  }
  if (re == nullptr) return;
  BorrowedBuffers borrowed;
  VisitBuffers& buf = borrowed.Get();
  // The matching groups, each distinct text once, in the order of their first appearance: a
  // group met again has had all its occurrences reported already.
  std::vector<std::string_view>& matching = buf.matching;
  if (Run) {
    MatchingRuns(*Run, groups, matching);
  } else if (LinePattern) {
    MatchingGroupsInOnePass(*LinePattern, SeekPattern.get(), groups, skipAnyMatchCheck, matching);
  } else {
    MatchingGroups(*re, groups, matching);
  }
  if (matching.empty()) return;

  size_t budget = std::max(kResultBytesFloor, text.size() * kResultBytesPerTextByte);
  bool complete = true;
  const Positions& positions = buf.positions;
  Occurrences(text, matching, budget, buf.positions, &complete);

  // Character offsets of the byte positions: the same in a text of one-byte characters, else
  // counted in one pass over the text.
  const bool oneByteEach = groups.oneByteText;
  std::vector<size_t>& all = buf.sorted;
  std::vector<int64_t>& charsBefore = buf.charsBefore;
  if (!oneByteEach) {
    all = positions.at;
    std::sort(all.begin(), all.end());
    charsBefore.resize(all.size());
    size_t bytePos = 0;
    int64_t chars = 0;
    for (size_t i = 0; i < all.size(); i++) {
      chars += static_cast<int64_t>(base::RuneCountInString(text.substr(bytePos, all[i] - bytePos)));
      bytePos = all[i];
      charsBefore[i] = chars;
    }
  }
  auto startOf = [&](size_t p) {
    if (oneByteEach) return static_cast<int64_t>(p);
    return charsBefore[static_cast<size_t>(std::lower_bound(all.begin(), all.end(), p) - all.begin())];
  };

  const bool find = Func == "find";
  size_t results = 0;
  size_t used = 0;
  std::vector<std::pair<size_t, size_t>>& hits = buf.hits;           // byte ranges of "find" hits in g
  std::vector<std::pair<int64_t, int64_t>>& hitChars = buf.hitChars;  // their character ranges
  std::pair<size_t, size_t> wholeGroup;                   // the one hit of other rules
  std::pair<int64_t, int64_t> wholeGroupChars;
  for (size_t gi = 0; gi < matching.size() && used < budget; gi++) {
    std::string_view g = matching[gi];
    std::span<const std::pair<size_t, size_t>> groupHits;
    std::span<const std::pair<int64_t, int64_t>> groupHitChars;
    if (find) {
      FindAll(*re, g, hits);
      // The hits' character offsets inside g, counted in one pass (hits are in order).
      hitChars.clear();
      size_t counted = 0;
      int64_t chars = 0;
      for (auto [hs, he] : hits) {
        chars += static_cast<int64_t>(base::RuneCountInString(g.substr(counted, hs - counted)));
        int64_t cs = chars;
        chars += static_cast<int64_t>(base::RuneCountInString(g.substr(hs, he - hs)));
        counted = he;
        hitChars.emplace_back(cs, chars);
      }
      groupHits = hits;
      groupHitChars = hitChars;
    } else {
      wholeGroup = {0, g.size()};
      wholeGroupChars = {0, static_cast<int64_t>(oneByteEach ? g.size() : base::RuneCountInString(g))};
      groupHits = {&wholeGroup, 1};
      groupHitChars = {&wholeGroupChars, 1};
    }
    for (size_t p : positions.Of(gi)) {
      int64_t start = startOf(p);
      for (size_t h = 0; h < groupHits.size() && used < budget; h++) {
        std::string_view content = g.substr(groupHits[h].first, groupHits[h].second - groupHits[h].first);
        found(FinderResultLoc{start + groupHitChars[h].first, start + groupHitChars[h].second}, content);
        results++;
        used += content.size() + sizeof(FinderResult);
      }
      if (used >= budget) break;
    }
  }
  if (!complete || used >= budget) {
    utils::LogsErrorf("too many results of rule %d, the first %d kept", ID, results);
  }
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
