// The tag-expression language: one table row per case (expression text, the field "$" names,
// and the expected value or exact error text), the tag parser, and hostile expressions.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/thread.h"
#include "lib/rtype/record.h"
#include "lib/tamber/internal/tagexpr/expr.h"
#include "lib/tamber/internal/tagexpr/tag_parser.h"
#include "lib/tamber/internal/tagexpr/tagexpr.h"

namespace tagexpr_lang_test {

// A nested record, so that rows can reach a value two levels down. The path "(Rec.Z)$" and the
// subscript "$['Z']" on Rec both end at Z and give f:0.
struct Inner {
  int64_t Z = 0;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(Z, ""));

struct Fields {
  std::string S;
  std::string Digits = "123";
  // The accented letter takes two bytes in UTF-8, so this text has 6 bytes but 5 code points. That
  // difference is what separates len from mblen.
  std::string Accent = "h\xc3\xa9llo";
  std::string Letter = "b";
  int64_t I = 2;
  double N = 123;
  // One positive and one negative element, so "range($, #v > 0)" has to give a true and then a
  // false.
  std::vector<int64_t> L{1, -2};
  std::vector<int64_t> L3{5, 6, 7};
  std::vector<int64_t> Empty;
  std::vector<int64_t> L12{1, 2};
  std::map<std::string, int64_t> M{{"k", 9}};
  Inner Rec;
  bool B = true;
};
RTYPE_RECORD(Fields, RTYPE_FIELD(S, ""), RTYPE_FIELD(Digits, ""), RTYPE_FIELD(Accent, ""), RTYPE_FIELD(Letter, ""),
             RTYPE_FIELD(I, ""), RTYPE_FIELD(N, ""), RTYPE_FIELD(L, ""), RTYPE_FIELD(L3, ""),
             RTYPE_FIELD(Empty, ""), RTYPE_FIELD(L12, ""), RTYPE_FIELD(M, ""),
             RTYPE_FIELD(Rec, ""), RTYPE_FIELD(B, ""));

}  // namespace tagexpr_lang_test

namespace tamber::internal::tagexpr {
namespace {

using tagexpr_lang_test::Fields;

// A value's kind and text: "f:7", "s:12", "b:true", "nil", "l:[b:true,b:false]".
std::string Describe(const Value& v) {
  if (v.IsNil()) return "nil";
  if (auto* b = v.Bool()) return std::string("b:") + (*b ? "true" : "false");
  if (auto* f = v.Float()) {
    // NaN gets a fixed spelling here, so rows such as "1 / 0" do not depend on how DefaultText
    // writes it.
    if (std::isnan(*f)) return "f:NaN";
    return "f:" + DefaultText(v);
  }
  if (auto* s = v.String()) return "s:" + *s;
  if (auto* e = v.Err()) return "e:" + e->Message();
  if (auto* l = v.GetList()) {
    std::string out = "l:[";
    // Nested lists go through the same function. The comma comes before every element but the
    // first, so a list of two booleans reads "l:[b:true,b:false]".
    for (size_t i = 0; i < l->size(); i++) out += (i ? "," : "") + Describe((*l)[i]);
    return out + "]";
  }
  return "ref:" + DefaultText(v);
}

// Parses text and evaluates it with `field` as the current field of a Fields record; a parse
// failure gives "err:" and its text.
std::string EvalText(std::string_view text, std::string_view field = "S") {
  // Both statics are built on the first call and then shared by every test in this file. A test
  // that changed rec would change the results of later ones.
  static Fields rec;
  static VM vm("vd");
  auto e = Expr::parseExpr(text);
  if (!e.ok()) return "err:" + e.err().Message();
  auto te = vm.Run(&rec);
  EXPECT_TRUE(te.ok());
  // Describe turns the result into text while te and the parsed expression are still alive, so
  // nothing that refers to them leaves this function.
  return Describe((*e)->run(field, te->get()));
}

// For a failing parse, want holds the whole error text, including the quoted remainder. That
// remainder pins how far the readers had moved before they gave up.
struct Row {
  const char* expr;
  const char* field;
  const char* want;
};

// Rows are independent of each other, and their order does not matter. Compare the quoted
// remainders: "$abc" is reported whole because no reader took any of it, while "len(a b)" is
// reported as "(a b)" because the function reader had already moved past the name. Rows such as "1
// 2" and "$ = 1" record that parsing ends quietly at the first text that is not an operator.
const Row kRows[] = {
    // Syntax and priority.
    {"", "S", "nil"},
    {"1 + 2 * 3", "S", "f:7"},
    {"(1 + 2) * 3", "S", "f:9"},
    {"10 - 4 - 3", "S", "f:3"},
    {"8 / 4 / 2", "S", "f:1"},
    {"1 || 0 && 0", "S", "b:true"},
    {"(1 || 0) && 0", "S", "b:false"},
    {"1 + 2 == 3 && 2 * 2 > 3", "S", "b:true"},
    {"$ +", "I", "f:2"},
    {"$ = 1", "I", "f:2"},
    {"$ & 1", "I", "f:2"},
    {"$abc", "S", "err:syntax error: \"$abc\""},
    {"--5", "S", "err:syntax error: \"--5\""},
    {"- 5", "S", "err:syntax error: \"- 5\""},
    {"-(1 + 2)", "S", "f:-3"},
    {"-5", "S", "f:-5"},
    {"'it\\'s'", "S", "s:it's"},
    {"'a\\\\b'", "S", "s:a\\\\b"},
    {"!!true", "S", "b:true"},
    {"!false", "S", "b:true"},
    {"!nil", "S", "b:true"},
    {"true+1", "S", "nil"},
    {"len()", "S", "f:0"},
    {"len(a b)", "S", "err:syntax error: \"(a b)\""},
    {"regexp('[')", "S", "err:syntax error: \"('[')\""},
    {"#v[0]", "S", "nil"},
    {"len(')')", "S", "err:syntax error: \"(')')\""},
    {"len('\\)')", "S", "f:1"},
    {"1 2", "S", "f:1"},
    {"($ + )", "I", "f:2"},  // an operator without a right operand reads nil there
    {"($ == )", "S", "b:false"},
    {"(1 + 2", "S", "err:syntax error: \"(1 + 2\""},
    // Operands and operators.
    {"1 + '2'", "S", "f:3"},
    {"'1' + 2", "S", "s:12"},
    {"'a' + 1.5", "S", "s:a1.5"},
    {"'n=' + 1000000", "S", "s:n=1e+06"},
    {"nil + 1", "S", "nil"},
    {"'3' * '4'", "S", "f:12"},
    {"'x' * 2", "S", "f:0"},
    {"1 / 0", "S", "f:NaN"},
    {"5 % 0", "S", "f:NaN"},
    {"5 % 0.5", "S", "f:NaN"},
    {"-7 % 3", "S", "f:-1"},
    {"7.9 % 2", "S", "f:1"},
    {"7 % -1", "S", "f:0"},
    {"1 == '1'", "S", "b:true"},
    {"'1' == 1", "S", "b:true"},
    {"1000000 == '1000000'", "S", "b:true"},
    {"'1000000' == 1000000", "S", "b:false"},
    {"'1.0' == 1", "S", "b:false"},
    {"nil == nil", "S", "b:true"},
    {"nil == 0", "S", "b:false"},
    {"true == 1", "S", "b:false"},
    {"(L)$ == (L)$", "S", "b:false"},
    {"2 > '10'", "S", "b:false"},
    {"'2' > '10'", "S", "b:true"},
    {"'b' > nil", "S", "b:false"},
    {"1 != 2", "S", "b:true"},
    {"!''", "S", "b:true"},
    {"!'a'", "S", "b:false"},
    {"!0", "S", "b:true"},
    {"!!5", "S", "b:true"},
    {"-(3)", "S", "f:-3"},
    {"-'a'", "S", "s:a"},
    {"x", "S", "nil"},
    {"!x", "S", "nil"},
    {"()", "S", "nil"},
    {"!()", "S", "nil"},
    // Functions.
    {"len('h\xc3\xa9llo')", "S", "f:6"},
    {"mblen('h\xc3\xa9llo')", "S", "f:5"},
    {"mblen($)", "Accent", "f:5"},
    {"len($)", "L3", "f:3"},
    {"len(nil)", "S", "f:0"},
    {"len(5)", "S", "f:0"},
    {"len(true)", "S", "f:0"},
    {"len(1, 2)", "S", "f:0"},
    {"len($)", "Rec", "f:0"},
    {"len($)", "M", "f:1"},
    {"in($, 1, 2)", "I", "b:true"},
    {"in($, 'a', 'b')", "Letter", "b:true"},
    {"in($, 'a', 'c')", "Letter", "b:false"},
    {"in('1', 1)", "S", "b:false"},
    {"in($)", "I", "b:false"},
    {"in()", "S", "b:false"},
    {"in((L)$, (L)$)", "S", "b:false"},
    {"regexp('^\\d+$')", "Digits", "b:true"},
    {"regexp('^\\d+$')", "N", "b:false"},
    {"!regexp('^a', 5)", "S", "b:false"},
    {"!regexp('^a', 'b')", "S", "b:true"},
    {"regexp('^a', 'abc')", "S", "b:true"},
    {"sprintf('%v-%v', 1, 'a')", "S", "s:1-a"},
    {"sprintf('%v', 1000000)", "S", "s:1e+06"},
    {"sprintf('%d', 3)", "S", "s:%!d(float64=3)"},
    {"range($, #v > 0)", "L", "l:[b:true,b:false]"},
    {"range($, #v > 0)", "Empty", "l:[]"},
    {"range(5, #v)", "S", "l:[]"},
    {"range($, #k)", "L3", "l:[f:0,f:1,f:2]"},
    {"-range($, #v)", "L12", "l:[f:-1,f:-2]"},
    {"range($, ##)", "L12", "l:[f:2,f:2]"},
    {"range($, #v)", "M", "l:[f:9]"},
    {"range($, #k)", "M", "l:[s:k]"},
    {"range(1)", "S", "err:syntax error: \"\""},
    {"!#v", "S", "b:true"},
    // Selectors.
    {"$", "I", "f:2"},
    {"(I)$ + 1", "S", "f:3"},
    {"$[1]", "L3", "f:6"},
    {"$[-1]", "L3", "nil"},
    {"$[5]", "L3", "nil"},
    {"$[1.9]", "L3", "f:6"},
    {"$['a']", "L3", "nil"},
    {"$['k']", "M", "f:9"},
    {"$['x']", "M", "nil"},
    {"$['Z']", "Rec", "f:0"},
    {"$[0]", "Digits", "f:49"},
    {"(Rec.Z)$", "S", "f:0"},
    {"(nope)$", "S", "nil"},
    // Names of unknown functions do not read as variables.
    {"nofunc($)", "S", "err:syntax error: \"nofunc($)\""},
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run lists every failing row together with
// its expression.
TEST(TagExprLang, Table) {
  for (const Row& r : kRows) {
    EXPECT_EQ(EvalText(r.expr, r.field), r.want) << "expression «" << r.expr << "»";
  }
}

TEST(TagExprLang, Priorities) {
  EXPECT_EQ(EvalText("1 * 2 + 3 * 4"), "f:14");
  // 2 * 3 is 6, 4 / 2 is 2, and 6 - 2 + 1 is 5. Then 5 > 4 is true, and true == true gives the
  // result, so ">" has to bind tighter than "==".
  EXPECT_EQ(EvalText("2 * 3 - 4 / 2 + 1 > 4 == true"), "b:true");
  // From the inside out: 4 - 1 is 3, 3 * 3 is 9, 2 + 9 is 11, 11 * 2 is 22, and 1 + 22 is 23. Each
  // pair of parentheses needs its own operators sorted for this to hold.
  EXPECT_EQ(EvalText("1 + (2 + 3 * (4 - 1)) * 2"), "f:23");
  // L3 is {5, 6, 7}: 3 * 2 + 5 is 11, and in(7, 7) is true, so both sides of "&&" hold.
  EXPECT_EQ(EvalText("len($) * 2 + $[0] == 11 && in($[2], 7)", "L3"), "b:true");
}

TEST(TagExprLang, Environment) {
  auto e = Expr::parseExpr("x + 1");
  ASSERT_TRUE(e.ok());
  // The name n is bound, but to nil. "!n" must then give nil, as it does for an unbound name,
  // whereas the literal "!nil" in the table gives true.
  Env env{{"x", Value(41.0)}, {"n", Value()}};
  EXPECT_EQ(Describe((*e)->runWithEnv("", nullptr, env)), "f:42");
  auto n = Expr::parseExpr("!n");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(Describe((*n)->runWithEnv("", nullptr, env)), "nil");
  // The same parsed expression runs again with an empty environment. Getting nil instead of 42
  // shows that the bindings of the first run were not kept in it.
  EXPECT_EQ(Describe((*e)->runWithEnv("", nullptr, Env{})), "nil");
}

// The function table belongs to the whole process, so "twice" stays registered after this test.
// Another test that registers the same name without force would get the duplicate error.
TEST(TagExprLang, RegFunc) {
  base::Error dup = RegFunc("len", [](const List&) { return Value(7.0); });
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup.Message(), "duplicate registration expression function: len");
  ASSERT_FALSE(RegFunc("twice", [](const List& a) {
    // A wrong argument count or kind gives nil. The size test comes first, so a[0] is not touched
    // on an empty list.
    return a.size() == 1 && a[0].Float() ? Value(*a[0].Float() * 2) : Value();
  }));
  EXPECT_EQ(EvalText("twice(21)"), "f:42");
  // The registered function knows nothing of "-" or "!". They are read in front of the call and
  // applied to its result: 4 becomes -4, and the falsy 0 becomes true.
  EXPECT_EQ(EvalText("-twice(2)"), "f:-4");
  EXPECT_EQ(EvalText("!twice(0)"), "b:true");
  // An expression parsed before a forced replacement keeps its function.
  auto before = Expr::parseExpr("twice(1)");
  ASSERT_TRUE(before.ok());
  ASSERT_FALSE(RegFunc("twice", [](const List&) { return Value(0.0); }, true));
  EXPECT_EQ(Describe((*before)->run("", nullptr)), "f:2");
  EXPECT_EQ(EvalText("twice(1)"), "f:0");
}

// Each limit must end in its own error text rather than in deep recursion, whichever construct
// does the nesting: parentheses, call arguments or subscripts.
TEST(TagExprLang, HostileExpressions) {
  std::string deep(200, '(');
  deep += "1";
  deep += std::string(200, ')');
  EXPECT_EQ(EvalText(deep), "err:syntax error: expression nested deeper than 32 levels");
  // The arguments of a call are parsed one level deeper than the call. The failed inner calls must
  // not replace the limit error with an ordinary syntax error that quotes the remaining text.
  std::string calls;
  for (int i = 0; i < 100; i++) calls += "len(";
  calls += "1" + std::string(100, ')');
  EXPECT_EQ(EvalText(calls), "err:syntax error: expression nested deeper than 32 levels");
  // Subscripts nest through a third path, since the text between brackets is parsed as an
  // expression of its own.
  std::string idx;
  for (int i = 0; i < 40; i++) idx += "$[";
  idx += "0" + std::string(40, ']');
  EXPECT_EQ(EvalText(idx, "L"), "err:syntax error: expression nested deeper than 32 levels");
  // A flat chain does not add nesting levels, but its tree grows one level per operator and the
  // priority sort recurses down it. That is why operators have a limit of their own, which the
  // 257th one breaks.
  std::string chain = "1";
  for (int i = 0; i < 300; i++) chain += "+1";
  EXPECT_EQ(EvalText(chain), "err:syntax error: more than 256 operators in one expression");
  // The length is checked before any reading, so these digits never reach the number reader.
  EXPECT_EQ(EvalText(std::string(5000, '1')), "err:syntax error: expression longer than 4096 bytes");
  // A number beyond the float range reads as no operand.
  std::string huge(400, '9');
  EXPECT_EQ(EvalText(huge), "err:syntax error: \"" + huge + "\"");
  EXPECT_EQ(EvalText("unknown(1, 2)"), "err:syntax error: \"unknown(1, 2)\"");
  // The text is 4007 bytes long, under the limit of 4096, so it has to be parsed and compared
  // rather than refused.
  std::string longText = "'" + std::string(4000, 'x') + "' == $";
  EXPECT_EQ(EvalText(longText), "b:false");
  // The deepest accepted nesting runs on a 512 KiB stack.
  std::string ok(30, '(');
  // The root counts as level 1, the 30 parentheses bring it to 31, and the argument of len makes
  // 32, the last level allowed. With three elements in L3, the result is 3 + 1.
  ok += "len($) + 1" + std::string(30, ')');
  std::string got;
  base::Thread t;
  ASSERT_FALSE(t.Start([&] { got = EvalText(ok, "L3"); }, base::ThreadOptions{"deep", 512 * 1024}));
  // The thread writes got through a reference, so the result may be read only after the join.
  t.Join();
  EXPECT_EQ(got, "f:4");
}

// ---- the tag parser ----

std::string ItemsOf(std::string_view tag) {
  auto t = parseTag(tag);
  if (!t.ok()) return "err:" + t.err().Message();
  std::string out;
  for (const auto& [name, text] : *t) out += "[" + name + "|" + text + "]";
  return out;
}

TEST(TagExprTagParser, Items) {
  // An item without a name, or with nothing before its colon, is stored under "@", so two such
  // items in one tag clash as duplicates. A semicolon between single quotes belongs to the text
  // and does not split the item.
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},
      {" ; ;; ", ""},
      {"x:a;;y:b", "[x|a][y|b]"},
      {";x:a;", "[x|a]"},
      {"$>0", "[@|$>0]"},
      {"max:$<10;$>0", "[max|$<10][@|$>0]"},
      {"x:", "err:syntax error: \"x:\" expression string can not be empty"},
      {"x:1;x:2", "err:syntax error: \"x:1;x:2\" duplicate expression name \"x\""},
      {"$>0;:$<1", "err:syntax error: \"$>0;:$<1\" duplicate expression name \"@\""},
      {"msg:'a;b'", "[msg|'a;b']"},
      {"msg:'it\\'s;x'", "[msg|'it\\'s;x']"},
      {"a:'x;y''z;w'", "err:syntax error: \"a:'x;y''z;w';\" unclosed single quote \"'\""},
      {"a:'x;y'", "[a|'x;y']"},
      {"len($)>0", "[@|len($)>0]"},
      {"a>b", "[@|a>b]"},
      {":$>1", "[@|$>1]"},
  };
  for (const auto& [tag, want] : rows) EXPECT_EQ(ItemsOf(tag), want) << "tag «" << tag << "»";
  // Separator runs are skipped: «a;;b» reads a, then b.
  std::string rest = "a;;b";
  auto first = readOneExpr(rest);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "a");
  auto second = readOneExpr(rest);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "b");
  rest = ";a;";
  EXPECT_EQ(*readOneExpr(rest), "a");
  // Only a separator is left by now, and the empty result is how the end of the tag shows.
  EXPECT_EQ(*readOneExpr(rest), "");
}

// Checks both the content returned and where the cursor stops. A failed read must leave the cursor
// where it was, since callers go on to try other readers on the same text.
TEST(TagExprTagParser, PairedSymbol) {
  struct Case {
    const char* in;
    char l, r;
    // Null is kept apart from "" because "()x" is a successful read of empty content, while "(a"
    // is no read at all.
    const char* content;  // null: nothing read
    const char* rest;
  };
  // Nested pairs are counted, so "(a(b)c)d" closes at the second ")". With equal symbols such as
  // quotes there is no nesting, and the first unescaped one closes. A backslash before a delimiter
  // is dropped, while a doubled backslash stays doubled and does not escape the bracket after it.
  const Case cases[] = {
      {"(a(b)c)d", '(', ')', "a(b)c", "d"},
      {"'it\\'s' x", '\'', '\'', "it's", " x"},
      {"(a", '(', ')', nullptr, "(a"},
      {"()x", '(', ')', "", "x"},
      {"(a\\)b)", '(', ')', "a)b", ""},
      {"(\\\\)x)", '(', ')', "\\\\", "x)"},
      {"x(a)", '(', ')', nullptr, "x(a)"},
  };
  for (const Case& c : cases) {
    std::string_view t = c.in;
    auto got = readPairedSymbol(t, c.l, c.r);
    if (c.content == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      // The assertion leaves the test here, so the dereference below does not happen on an empty
      // result.
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.content) << c.in;
    }
    EXPECT_EQ(t, c.rest) << c.in;
  }
}

TEST(TagExprTagParser, UnicodeSpace) {
  // The ends hold a no-break space, an ideographic space, a tab and a line separator, so trimming
  // byte by byte for ASCII blanks would not be enough. The space between a and b has to survive.
  std::string_view s = "\xc2\xa0\u3000 a b\t\xe2\x80\xa8";
  trimRightSpace(trimLeftSpace(s));
  EXPECT_EQ(s, "a b");
}

}  // namespace
}  // namespace tamber::internal::tagexpr
