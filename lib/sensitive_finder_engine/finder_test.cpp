#include "lib/sensitive_finder_engine/finder.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <thread>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/occurrences.h"
#include "testing/masking/line_masker.h"
#include "testing/masking/line_masker_reference.h"

namespace sensitive_finder_engine {
namespace {

const ChineseRulePattern& Rule(int64_t id) {
  for (const ChineseRulePattern& r : chineseFinderRules()) {
    if (r.ID == id) return r;
  }
  ADD_FAILURE() << "no rule " << id;
  return chineseFinderRules().front();
}

// The characters [start, end) of text.
std::string Chars(std::string_view text, int64_t start, int64_t end) {
  std::string out;
  int64_t i = 0;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRuneInString(text);
    if (i >= start && i < end) out.append(text.substr(0, r.size));
    text.remove_prefix(r.size);
    i++;
  }
  return out;
}

TEST(Finder, BuiltinRulesDecodeAndCompile) {
  const auto& rules = chineseFinderRules();
  ASSERT_EQ(rules.size(), 11u);
  for (size_t i = 0; i < rules.size(); i++) {
    EXPECT_EQ(rules[i].ID, static_cast<int64_t>(i + 1));
    EXPECT_NE(rules[i].Pattern, nullptr) << rules[i].Exp;
  }
  EXPECT_EQ(Rule(3).Func, "find");
  EXPECT_TRUE(Rule(3).ContainsChinese);
  EXPECT_EQ(Rule(2).SpecialChar, (std::vector<std::string>{"_", "-", ".", "@"}));
}

TEST(Finder, GroupText) {
  struct Case {
    std::string text;
    std::vector<std::string> special;
    bool letter;
    std::vector<std::string> want;
  } cases[] = {
      {"abc 123", {}, true, {"abc123"}},
      {"abc 123", {}, false, {"abc", "123"}},
      {"010-1234-5678", {"-"}, false, {"010-1234-5678"}},
      {"010-1234-5678", {}, false, {"010", "-", "1234", "-", "5678"}},
      {"12\r34", {}, false, {"12", "\r", "34"}},         // CR is not skipped
      {"12,34", {}, false, {"12", ",", "34"}},
      {"12，,34", {}, false, {"12", "，,", "34"}},         // unknown characters join each other
      {"1\t2\n3\b4 5", {}, false, {"12345"}},
      {"中文12", {}, false, {"中文", "12"}},
      {"", {}, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupText(c.text, c.special, c.letter, false), c.want) << c.text;
  }
  EXPECT_EQ(GroupText("中文12", {}, false, true), (std::vector<std::string>{"中文12"}));
}

TEST(Finder, ClassTestsAgreeWithTheirExpressions) {
  for (char32_t c = 1; c < 0x10000; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    base::AppendRune(s, c);
    std::vector<std::string> g = GroupText(s + "0", {}, true, true);
    bool joined = g.size() == 1;
    bool re = RE2::PartialMatch(s, NumberPattern()) || RE2::PartialMatch(s, LetterPattern()) ||
              RE2::PartialMatch(s, ChinesePattern());
    bool skipped = c == ' ' || c == '\t' || c == '\n' || c == '\b';
    ASSERT_EQ(joined, re || skipped) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Finder, MobileRuleOffsets) {
  std::vector<FinderResult> r = Rule(4).Match("abcd 13812345678 xyz");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Content, "13812345678");
  EXPECT_EQ(r[0].Kind, "mobile_phone_number");
  EXPECT_EQ(r[0].Loc, (FinderResultLoc{5, 16}));
  EXPECT_TRUE(r[0].Rules.empty());

  // The group of digits spread over blanks matches but occurs nowhere in the text.
  EXPECT_TRUE(Rule(4).Match("1 3 8 1 2 3 4 5 6 7 8").empty());
  EXPECT_TRUE(Rule(4).Match("12812345678").empty());

  // Offsets count characters.
  r = Rule(4).Match("中文13812345678");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Loc, (FinderResultLoc{2, 13}));
}

TEST(Finder, RepeatedGroupReportedOnceAtEachOccurrence) {
  std::vector<FinderResult> r = Rule(4).Match("13812345678,13812345678");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Loc, (FinderResultLoc{0, 11}));
  EXPECT_EQ(r[1].Loc, (FinderResultLoc{12, 23}));
  // A matching group also found inside a longer group.
  r = Rule(4).Match("13812345678,9913812345678");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].Loc, (FinderResultLoc{14, 25}));

  // Many copies give one result per copy, not copies squared.
  std::string many;
  for (int i = 0; i < 20000; i++) many += "13812345678,";
  r = Rule(4).Match(many);
  ASSERT_EQ(r.size(), 20000u);
  EXPECT_EQ(r.back().Loc, (FinderResultLoc{19999 * 12, 19999 * 12 + 11}));
}

TEST(Finder, ManyDistinctValuesInOnePass) {
  std::string text;
  for (int i = 0; i < 20000; i++) text += "138" + std::to_string(10000000 + i) + ",";
  std::vector<FinderResult> r = Rule(4).Match(text);
  ASSERT_EQ(r.size(), 20000u);
  for (size_t i = 0; i < r.size(); i += 997) {
    EXPECT_EQ(Chars(text, r[i].Loc.Start, r[i].Loc.End), r[i].Content);
  }
}

// Many hits inside one long group, and a long matching group that occurs nowhere in a repetitive
// text: offsets stay right and the searches stay linear.
TEST(Finder, LongGroups) {
  std::string addr;
  for (int i = 0; i < 3000; i++) addr += "北京市海淀区中关村大街27号1单元";
  std::vector<FinderResult> r = Rule(3).Match(addr);
  ASSERT_GT(r.size(), 1000u);
  for (size_t i = 0; i < r.size(); i += 97) {
    EXPECT_EQ(Chars(addr, r[i].Loc.Start, r[i].Loc.End), r[i].Content) << i;
  }
  std::string needle = "E12345678" + std::string(1 << 16, 'a') + " " + std::string(1 << 16, 'a');
  EXPECT_TRUE(Rule(8).Match(needle).empty());
  EXPECT_EQ(GetPosition(std::string(1 << 16, 'a'), std::string(1 << 10, 'a')).size(), 64u);
}

// Groups that each occur inside many longer groups could report without bound; the results
// stop at a budget and say so.
TEST(Finder, ResultsAreBounded) {
  std::string text;
  for (int k = 1; k <= 200; k++) text += std::string(static_cast<size_t>(k), 'x') + "E12345678;";
  testing::internal::CaptureStderr();
  std::vector<FinderResult> r = Rule(8).Match(text);
  std::string log = testing::internal::GetCapturedStderr();
  size_t bytes = 0;
  for (const FinderResult& f : r) bytes += f.Content.size() + sizeof(FinderResult);
  EXPECT_LE(bytes, (1u << 20) + 4096);
  EXPECT_GT(r.size(), 1000u);
  EXPECT_NE(log.find("Error sensitive_finder_engine too many results of rule 8, the first "), std::string::npos) << log;
  EXPECT_EQ(r[0].Content, "xE12345678");
}

// Rules are compiled when decoded, so concurrent callers only read them.
TEST(Finder, ConcurrentMatchesOfOneRule) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; i++) ASSERT_EQ(Rule(4).Match("a 13812345678 b").size(), 1u);
    });
  }
  for (auto& th : threads) th.join();
}

// A visitor may run the finder again, and both calls still report what each reports alone.
TEST(Finder, VisitorMayMatchAgain) {
  const std::string text = "call 13812345678,13912345678,寄往北京市海淀区中关村大街27号1单元，x";
  TextGroups groups = GroupTextSpans(text, {}, false, false);
  std::vector<FinderResultLoc> outer;
  std::vector<FinderResult> inner, address = Rule(3).Match(text);
  Rule(4).VisitResults(text, groups, false, [&](const FinderResultLoc& loc, std::string_view) {
    outer.push_back(loc);
    inner = Rule(3).Match(text);
  });
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0], (FinderResultLoc{5, 16}));
  EXPECT_EQ(outer[1], (FinderResultLoc{17, 28}));
  ASSERT_EQ(inner.size(), address.size());
  ASSERT_FALSE(inner.empty());
  for (size_t i = 0; i < inner.size(); i++) EXPECT_EQ(inner[i].Loc, address[i].Loc);
}

TEST(Finder, FindRuleReportsEachHit) {
  auto rules = DecodeRules(R"([{"id":50,"kind":"k","exp":"\\d{3}","contains_letter":true,"func":"find"}])");
  ASSERT_TRUE(rules.ok());
  std::vector<FinderResult> r = rules.value()[0].Match("é a123b456");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Content, "123");
  EXPECT_EQ(r[0].Loc, (FinderResultLoc{3, 6}));
  EXPECT_EQ(r[1].Content, "456");
  EXPECT_EQ(r[1].Loc, (FinderResultLoc{7, 10}));

  // The address rule: every hit is the text at its offsets.
  std::string addr = "寄往北京市海淀区中关村大街27号1单元，谢谢";
  r = Rule(3).Match(addr);
  ASSERT_FALSE(r.empty());
  for (const FinderResult& f : r) {
    EXPECT_EQ(f.Kind, "loc_addr");
    EXPECT_EQ(Chars(addr, f.Loc.Start, f.Loc.End), f.Content);
  }
}

// Letters (where a rule joins them) and digits form one group across blanks, so the values below
// stand between characters of no group kind.
TEST(Finder, RuleTable) {
  struct Case {
    int64_t id;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {1, "id:11010119900307451X;", {"11010119900307451X"}},
      {1, "id:11010119901307451X", {}},  // month 13
      {2, "mail:bob.k@mail-x.com;", {"bob.k@mail-x.com"}},
      {5, "tel 010-123456781234", {"010-123456781234"}},
      {5, "tel 010-12345678", {}},  // the last four digits are not optional
      {6, "card 6222020200112233", {"6222020200112233"}},
      {7, "C123456789;xL12345678", {"C123456789", "xL12345678"}},
      {8, "E123456789;xxD12345678yy;aaaS1234567", {"E123456789", "xxD12345678yy", "aaaS1234567"}},
      {9, "Ab12345", {"Ab12345"}},
      {10, "ab12;abcdefghi", {"ab12"}},
      {11, "token=abcd1234;ab_12", {"token", "abcd1234"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const FinderResult& f : Rule(c.id).Match(c.text)) got.push_back(f.Content);
    EXPECT_EQ(got, c.want) << "rule " << c.id << ": " << c.text;
  }
}

TEST(Finder, BadRulesAndPositions) {
  testing::internal::CaptureStderr();
  auto rules = DecodeRules(R"([{"id":1,"kind":"k","exp":"(","func":"match"}])");
  ASSERT_TRUE(rules.ok());
  EXPECT_EQ(rules.value()[0].Pattern, nullptr);
  EXPECT_TRUE(rules.value()[0].Match("abc").empty());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Error sensitive_finder_engine parse chinese rule failed: "), std::string::npos) << log;

  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"id":1})", "rules: an object cannot be the list of rules"},
      {R"([[1]])", "rules: an array cannot be a rule"},
      {R"([{"id":"1"}])", "rules: a string cannot be the field id of a rule"},
      {R"([{"id":1,"kind":{}}])", "rules: an object cannot be the field kind of a rule"},
      {R"([{"id":1,"exp":[]}])", "rules: an array cannot be the field exp of a rule"},
  };
  for (const Bad& b : bad) {
    auto decoded = DecodeRules(b.text);
    ASSERT_FALSE(decoded.ok()) << b.text;
    EXPECT_EQ(decoded.err().Message(), b.error) << b.text;
  }
  EXPECT_FALSE(DecodeRules("[").ok());

  EXPECT_EQ(GetPosition("aaa", "aa"), (std::vector<size_t>{0}));
  EXPECT_EQ(GetPosition("a-a-a", "a"), (std::vector<size_t>{0, 2, 4}));
  EXPECT_TRUE(GetPosition("abc", "").empty());
  EXPECT_TRUE(ElementInSlice("-", {"_", "-"}));
  EXPECT_FALSE(ElementInSlice("--", {"-"}));
  FinderResult whole = GetFinderResult(4, "k", "é12", 2, 4, "match");
  EXPECT_EQ(whole.Content, "é12");
  EXPECT_EQ(whole.Loc, (FinderResultLoc{5, 7}));
}

// The one-search path over joined groups finds what testing each group on its own finds.
TEST(Finder, OneSearchAgreesWithGroupByGroup) {
  const std::vector<std::string> texts = {
      "abcd 13812345678 xyz", "13812345678,13812345678,9913812345678", "id:11010119900307451X;",
      "E123456789;xxD12345678yy;aaaS1234567", "寄往北京市海淀区中关村大街27号1单元，谢谢", "tel 010-123456781234\r\n",
      "mail:bob.k@mail-x.com;ab@cd.e1", "token=abcd1234;ab_12 C123456789;xL12345678", "\xff\xfe 1234 \xff", "",
  };
  for (const ChineseRulePattern& rule : chineseFinderRules()) {
    ASSERT_NE(rule.LinePattern, nullptr) << rule.ID;
    ChineseRulePattern single = rule.WithoutShortcuts();
    for (const std::string& t : texts) {
      std::vector<FinderResult> a = rule.Match(t), b = single.Match(t);
      ASSERT_EQ(a.size(), b.size()) << rule.ID << " " << t;
      for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].Content, b[i].Content);
        EXPECT_EQ(a[i].Loc, b[i].Loc);
      }
    }
  }
  // Expressions that match empty texts, anchor at a group's ends or match in few groups.
  for (const char* exp : {"a*", "^$", "\\\\d$", "x|^y", "b?$", "^", "(ab|a)(c|bcd)?", "\\\\bcd\\\\b", "市.{1,3}号"}) {
    auto decoded = DecodeRules(std::string(R"([{"id":1,"kind":"k","exp":")") + exp +
                               R"(","contains_letter":true,"contains_chinese":true,"func":"match"}])");
    ASSERT_TRUE(decoded.ok()) << exp;
    const ChineseRulePattern& rule = decoded.value()[0];
    ASSERT_NE(rule.SeekPattern, nullptr) << exp;
    ChineseRulePattern single = rule.WithoutShortcuts();
    for (const std::string t : {"ab, abcd ,y yx;cd-1 2", "1;2;3", ";;", "北京市海淀区27号", "aaa bbb", "\xff\xfe 1234 \xff"}) {
      std::vector<FinderResult> a = rule.Match(t), b = single.Match(t);
      ASSERT_EQ(a.size(), b.size()) << exp << " " << t;
      for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(a[i].Loc, b[i].Loc) << exp << " " << t;
    }
  }
  // Expressions that could match a line feed or anchor to the whole text keep the group-by-group path.
  for (const char* exp : {"\\\\s+", "[^a]", "(?s).", "\\\\Aab", "a\\\\z", "\\\\D"}) {
    auto rules = DecodeRules(std::string(R"([{"id":1,"kind":"k","exp":")") + exp + R"(","func":"match"}])");
    ASSERT_TRUE(rules.ok()) << exp;
    EXPECT_EQ(rules.value()[0].LinePattern, nullptr) << exp;
  }
}

// The keyword automaton and the direct search find what the plain search per pattern finds.
TEST(Finder, OccurrenceFinderAgreesWithPlainSearch) {
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 50; round++) {
    std::string text;
    for (int i = 0; i < 400; i++) text += "ab\xC3"[next() % 3];
    std::vector<std::string> owned;
    for (int k = 0; k < 12; k++) {
      std::string p;
      for (int j = 0, n = 1 + static_cast<int>(next() % 6); j < n; j++) p += "ab\xC3"[next() % 3];
      if (std::find(owned.begin(), owned.end(), p) == owned.end()) owned.push_back(p);
    }
    std::vector<std::string_view> patterns(owned.begin(), owned.end());
    bool complete = false;
    std::vector<std::vector<size_t>> found = OccurrenceFinder(patterns).Find(text, 1u << 20, &complete);
    ASSERT_TRUE(complete);
    for (size_t i = 0; i < patterns.size(); i++) EXPECT_EQ(found[i], GetPosition(text, patterns[i])) << patterns[i];
    // So does the search for one pattern, on short and long texts, and within a room.
    for (std::string_view part : {std::string_view(text).substr(0, next() % 300), std::string_view(text)}) {
      for (std::string_view p : patterns) {
        std::vector<size_t> at = {7};  // appended to
        size_t added = AppendPositions(part, p, at, SIZE_MAX);
        std::vector<size_t> want = GetPosition(part, p);
        want.insert(want.begin(), 7);
        EXPECT_EQ(at, want) << p;
        EXPECT_EQ(added, want.size() - 1);
        at.clear();
        EXPECT_EQ(AppendPositions(part, p, at, 2), std::min<size_t>(2, want.size() - 1));
        EXPECT_TRUE(std::equal(at.begin(), at.end(), want.begin() + 1));
      }
    }
    // A limit stops the search.
    OccurrenceFinder(patterns).Find(text, 3, &complete);
    EXPECT_FALSE(complete);
  }
}

TEST(Finder, LinesMaskedByTheKindsFound) {
  EXPECT_EQ(masking::MaskLine("call 13812345678 or mail:bob.k@mail-x.com;"),
            "call 138******78 or ****:b****@**********;");  // "mail" is found as a four-character
                                                             // certificate number: masked whole
  EXPECT_EQ(masking::MaskLine("ab, cd; ef."), "ab, cd; ef.");
  EXPECT_EQ(masking::MaskLine(""), "");
}

// The line masker masks what running every rule on its own and testing each group alone masks:
// on log-like lines, on lines pieced together from values and near-values of every kind (with
// characters of other lengths and invalid bytes), and on long repetitive lines.
TEST(Finder, LineMaskerAgreesWithRuleByRule) {
  std::vector<std::string> lines = {
      "2024/05/01 10:00:07 INFO task=1000 started, listing prefix logs/2024/05/",
      "2024/05/01 10:00:01 INFO user phone:13812341001, order #1 accepted",
      "2024/05/01 10:00:03 INFO notify mail:user1003.k@mail-x.com; code 3",
      "2024/05/01 10:00:04 DEBUG card=6222020200001004 status=ok seq=4",
      "2024/05/01 10:00:05 INFO 寄往北京市海淀区中关村大街1005号5单元，请签收",
      "2024/05/01 10:00:06 ERROR request id:110101199003071006; failed after 6 tries",
      "", " ", "\xff", "é", "13812345678", "abcd abcd abcd", "ab@cd.e1, 1381234567890123456789012345678901, (+86)138, ",
      // Values whose digit runs are just as long as their rules need, and runs that go on across
      // characters left out of groups.
      "id:Ca1234567;", "L12345678", "E1234567;", "x 1 3812345678", "0101234567 8901", "6222 0202 1234 5678",
  };
  const char* pieces[] = {"13812345678", "110101199003071006", "11010119900307451X", "6222020212345678", "bob.k@mail-x.com",
                          "ab@cd.e1", "010-123456781234", "北京市", "海淀区", "中关村大街", "27号", "1单元", "3层",
                          "E12345678", "C123456789", "L12345678", "abc1234", "ab_12-x", "token", "2024", "-", "_", ".",
                          "@", " ", ", ", ";", "\t", "\n", "\xff", "\xc3", "é", "(+86)", "+", "1", "a", "X", "市"};
  uint32_t seed = 11;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; i++) {
    std::string line;
    for (int j = 0, n = static_cast<int>(next() % 24); j < n; j++) line += pieces[(next() >> 8) % std::size(pieces)];
    lines.push_back(std::move(line));
  }
  std::string longLine;
  while (longLine.size() < (64u << 10)) longLine += "ab@cd.e1, 13812345678 1381234567890123456789, abcd, (+86)138, ";
  lines.push_back(longLine);
  size_t masked = 0;
  for (const std::string& line : lines) {
    std::string out = masking::MaskLine(line);
    EXPECT_EQ(out, masking::MaskLineRuleByRule(line)) << line;
    masked += out != line;
  }
  EXPECT_GT(masked, lines.size() / 2);  // the lines do exercise the rules
}

TEST(Finder, RateLimiterStartsEmpty) {
  EXPECT_EQ(logRateLimiter().CountKeys(), 0u);
  EXPECT_EQ(logRateLimiter().ResultKeys(), 0u);
  logCount c;
  c.Add(true);
  c.Add(false);
  EXPECT_EQ(c.AllCount, 2);
  EXPECT_EQ(c.HitCount, 1);
}

}  // namespace
}  // namespace sensitive_finder_engine
