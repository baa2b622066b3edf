#include "lib/sensitive_finder_engine/match_needs.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "lib/sensitive_finder_engine/finder.h"

namespace sensitive_finder_engine {
namespace {

std::bitset<128> Bytes(std::string_view s) {
  std::bitset<128> out;
  for (char c : s) out.set(static_cast<unsigned char>(c));
  return out;
}

TEST(MatchNeeds, Table) {
  struct Case {
    const char* exp;
    size_t minBytes;
    size_t minDigitRun;
    bool anyByte;
    const char* ascii;
    bool nonAscii;
  } cases[] = {
      {"^\\d{16,19}$", 16, 16, false, "0123456789", false},
      {"^[a-zA-Z0-9_.-]+@[a-zA-Z0-9_.-]+\\.[a-zA-Z]{2,8}$", 6, 0, false, "@", false},
      {"^1(3[0-9]|4[5-9])\\d{8}$", 11, 11, false, "1", false},
      {"^0\\d{2,3}-?\\d{7,8}\\d{4}$", 14, 11, false, "0", false},  // the optional "-" ends a run
      {"^[1-9]\\d{5}(18|19|20)\\d{2}[\\dXx]$", 11, 10, false, "12", false},
      {"^[Cc][a-zA-Z0-9]\\d{7}|[Ll]\\d{8}$", 9, 7, false, "CLcl", false},
      {"(.{1,6}?(市|自治州))(.{1,6}(路|街))", 8, 0, false, "", true},
      {"x|^y", 1, 0, false, "xy", false},
      {"[()|Sd]\\d{7}$", 8, 7, false, "()|Sd", false},  // the narrower of the two
      {"(\\d\\d|x)\\d", 2, 1, false, "0123456789", false},  // digits are narrower than digits or "x"
      {"a?\\d(\\d\\d)+", 3, 3, false, "0123456789", false},
      {"(a\\d\\d){2}", 6, 2, false, "a", false},
      {"(\\d\\da){2}", 6, 2, false, "a", false},
      {"(\\da\\d){2}", 6, 2, false, "a", false},  // the copies meet: "1a22a3"
      {"x*\\d{3}", 3, 3, false, "0123456789", false},
      {"\\d*x\\d", 2, 1, false, "x", false},
      {"\\d\\b\\d", 2, 2, false, "0123456789", false},
      {"a?b*", 0, 0, true, "", false},
      {"(ab|a)(c|bcd)?", 1, 0, false, "a", false},
      {"\\bcd\\b", 2, 0, false, "c", false},
      {"[é-ë]z", 3, 0, false, "", true},
      {"[é-ë]", 2, 0, false, "", true},
      {"a|", 0, 0, true, "", false},
      {"\\.", 1, 0, false, ".", false},
      {"[\\.x]", 1, 0, false, ".x", false},
      // Constructs not followed need nothing.
      {"(?i)ab", 0, 0, true, "", false},
      {"[^a]b", 0, 0, true, "", false},
      {"\\pLb", 0, 0, true, "", false},
      {"a{x", 0, 0, true, "", false},
      {"a**", 0, 0, true, "", false},
      {"(a", 0, 0, true, "", false},
      {"a)", 0, 0, true, "", false},
      {"[[:alpha:]]", 0, 0, true, "", false},
      {"a{2,1}", 0, 0, true, "", false},
  };
  for (const Case& c : cases) {
    MatchNeeds n = MatchNeeds::Of(c.exp);
    EXPECT_EQ(n.minBytes, c.minBytes) << c.exp;
    EXPECT_EQ(n.minDigitRun, c.minDigitRun) << c.exp;
    EXPECT_EQ(n.anyByte, c.anyByte) << c.exp;
    if (!c.anyByte) {
      EXPECT_EQ(n.ascii, Bytes(c.ascii)) << c.exp;
      EXPECT_EQ(n.nonAscii, c.nonAscii) << c.exp;
    }
  }
  // Deep nesting is not followed, and does not exhaust the stack.
  std::string deep = std::string(100000, '(') + "a" + std::string(100000, ')');
  EXPECT_TRUE(MatchNeeds::Of(deep).anyByte);
}

// The facts MayMatch needs of a text, taken from the text itself.
TextFacts FactsOf(std::string_view text) {
  TextFacts f;
  f.longest = text.size();
  size_t run = 0;
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    run = b >= '0' && b <= '9' ? run + 1 : 0;
    f.digitRun = std::max(f.digitRun, run);
    if (b < 0x80) f.present.set(b);
    f.longer = f.longer || b >= 0x80;
  }
  return f;
}

// No text a regexp matches in is ruled out by its needs, and every match it finds has them: on
// texts pieced together from values, near-values and other characters, for the built-in rules'
// expressions and some others.
TEST(MatchNeeds, NeverRuleOutAMatch) {
  std::vector<std::string> exps;
  for (const ChineseRulePattern& r : chineseFinderRules()) exps.push_back(r.Exp);
  for (const char* e : {"x|^y", "(ab|a)(c|bcd)?", "[é-ë]z", "市.{1,3}号", "\\bcd\\b", "a+b{2,}", "(\\da\\d){2}",
                        "(\\d\\d|x)\\d", "a?\\d(\\d\\d)+", "\\d*x\\d", "x*\\d{3}"}) {
    exps.emplace_back(e);
  }
  const char* pieces[] = {"13812345678", "110101199003071006", "6222020212345678", "bob.k@mail-x.com", "ab@cd.e1",
                          "010-12345678", "北京市", "海淀区", "中关村大街", "27号", "1单元", "E12345678", "C123456789",
                          "L12345678", "abc1234", "cd", "é", "ëz", "x", "y", "ab", "bb", "c", "\xff", "\xc3", "1", "a",
                          "1a2", "12", "345"};
  uint32_t seed = 3;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  size_t matched = 0;
  for (const std::string& exp : exps) {
    RE2 re(exp);
    ASSERT_TRUE(re.ok()) << exp;
    MatchNeeds needs = MatchNeeds::Of(exp);
    for (int i = 0; i < 1500; i++) {
      std::string text;
      for (int j = 0, n = 1 + static_cast<int>(next() % 5); j < n; j++) text += pieces[(next() >> 8) % std::size(pieces)];
      re2::StringPiece m;
      if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) continue;
      matched++;
      EXPECT_TRUE(needs.MayMatch(FactsOf(text))) << exp << " on " << text;
      EXPECT_TRUE(needs.MayMatch(FactsOf(std::string_view(m.data(), m.size())))) << exp << " on " << text << ": " << m;
    }
  }
  EXPECT_GT(matched, exps.size() * 100);  // the texts do hold matches
}

}  // namespace
}  // namespace sensitive_finder_engine
