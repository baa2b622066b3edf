#include "lib/tamber/pkg/protocol/args.h"

#include <gtest/gtest.h>

namespace tamber::pkg::protocol {
namespace {

std::string Dump(const Args& a) {
  std::string out;
  for (const argsKV& kv : a.List()) {
    out += "[" + kv.key + (kv.noValue ? "" : "=" + kv.value) + "]";
  }
  return out;
}

TEST(ArgsTest, Parse) {
  struct Case {
    std::string in, dump, encoded;
  };
  const Case cases[] = {
      {"a&b=1", "[a][b=1]", "a&b=1"},
      {"a=", "[a=]", "a="},
      {"&&", "", ""},
      {"=", "", ""},
      {"=x", "[=x]", "=x"},
      {"a=b=c", "[a=b=c]", "a=b%3Dc"},
      {"x=%41+%2B", "[x=A +]", "x=A+%2B"},
      {"k%26=v%3D1;2", "[k&=v=1;2]", "k%26=v%3D1%3B2"},
      {"a=1&&b=2&", "[a=1][b=2]", "a=1&b=2"},
  };
  Args a;
  for (const Case& c : cases) {
    a.ParseBytes(c.in);
    EXPECT_EQ(Dump(a), c.dump) << c.in;
    EXPECT_EQ(a.QueryString(), c.encoded) << c.in;
  }
  a.ParseBytes("a&b=1");
  EXPECT_TRUE(a.List()[0].noValue);
  EXPECT_EQ(a.List()[0].value, "");
  a.ParseBytes("a=");
  EXPECT_FALSE(a.List()[0].noValue);
}

TEST(ArgsTest, Decode) {
  struct Case {
    std::string in, plus_space, no_plus;
  };
  const Case cases[] = {
      {"%zz", "%zz", "%zz"},         {"%4", "%4", "%4"},
      {"x%+", "x%+", "x%+"},         {"%a+", "%a ", "%a+"},
      {"a+b%20c", "a b c", "a+b c"}, {"plain", "plain", "plain"},
      {"%2f%2F", "//", "//"},        {"100%", "100%", "100%"},
  };
  for (const Case& c : cases) {
    std::string a = "<", b = "<";
    decodeArgAppend(a, c.in);
    decodeArgAppendNoPlus(b, c.in);
    EXPECT_EQ(a, "<" + c.plus_space) << c.in;
    EXPECT_EQ(b, "<" + c.no_plus) << c.in;
  }
}

TEST(ArgsTest, LookupsAndEdits) {
  Args a;
  a.ParseBytes("k=1&flag&k=2&other=x");
  EXPECT_EQ(a.Peek("k"), "1");
  std::string_view flag = a.Peek("flag");
  EXPECT_NE(flag.data(), nullptr);
  EXPECT_TRUE(flag.empty());
  EXPECT_EQ(a.Peek("missing").data(), nullptr);
  EXPECT_EQ(a.PeekAll("k"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_TRUE(a.PeekAll("missing").empty());
  EXPECT_EQ(a.PeekExists("flag"), std::make_pair(std::string(), true));
  EXPECT_EQ(a.PeekExists("nope"), std::make_pair(std::string(), false));
  EXPECT_FALSE(a.Has("K"));  // keys are case-sensitive

  a.Set("k", "3");
  EXPECT_EQ(a.PeekAll("k"), (std::vector<std::string_view>{"3", "2"}));
  size_t cap = a.List().capacity();
  a.Del("k");
  EXPECT_EQ(Dump(a), "[flag][other=x]");
  EXPECT_EQ(a.List().capacity(), cap);  // removed entries stay as spares
  a.Add("new", "v v/~");
  EXPECT_EQ(a.List().capacity(), cap);
  EXPECT_EQ(a.String(), "flag&other=x&new=v+v%2F~");

  updateArgBytes(a.List(), "other", "changed");  // already has a value
  EXPECT_EQ(a.Peek("other"), "x");
  updateArgBytes(a.List(), "flag", "filled");
  EXPECT_EQ(a.Peek("flag"), "filled");
  EXPECT_FALSE(a.List()[0].noValue);

  std::vector<std::string> seen;
  a.VisitAll([&](std::string_view k, std::string_view v) {
    seen.push_back(std::string(k) + ":" + std::string(v));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"flag:filled", "other:x", "new:v v/~"}));

  base::Buffer out;
  EXPECT_EQ(a.WriteTo(out).n, a.QueryString().size());
}

TEST(ArgsTest, CopyIsDeep) {
  Args src, dst;
  src.ParseBytes("a&b=2");
  dst.ParseBytes("x=1&y=2&z=3");
  src.CopyTo(&dst);
  EXPECT_EQ(Dump(dst), "[a][b=2]");
  src.Set("b", "changed");
  EXPECT_EQ(dst.Peek("b"), "2");

  ArgsList big, small;
  appendArg(big, "1", "a", false);
  appendArg(big, "2", "b", false);
  appendArg(big, "3", "c", false);
  appendArg(small, "only", "", true);
  copyArgs(big, small);
  EXPECT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].key, "only");
  EXPECT_TRUE(big[0].noValue);

  // A copy of a cut text is cut too, and a copy of a whole one is not.
  std::string many;
  for (size_t i = 0; i <= kMaxParsedArgs; i++) many += "a&";
  Args cut, whole;
  cut.ParseBytes(many);
  ASSERT_TRUE(cut.Cut());
  cut.CopyTo(&dst);
  EXPECT_TRUE(dst.Cut());
  whole.ParseBytes("a=1");
  whole.CopyTo(&dst);
  EXPECT_FALSE(dst.Cut());
}

TEST(ArgsTest, ReuseDoesNotReallocate) {
  Args a;
  a.ParseBytes("alpha=1&beta=2&gamma=3");
  const char* first_key = a.List()[0].key.data();
  a.Reset();
  a.ParseBytes("a=x&b=y");
  EXPECT_EQ(a.List()[0].key.data(), first_key);  // the spare entry's buffer is reused
}

// A text of many tiny arguments costs at most kMaxParsedArgs entries, and a pooled list keeps
// only a few small spare entries of what one large text needed.
TEST(ArgsTest, ParsingStopsAtTheCapAndClearingLetsTheExcessGo) {
  auto repeated = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += i == 0 ? "a" : "&a";
    return s;
  };
  struct Case {
    std::string in;
    size_t len;
    bool cut;
  } cases[] = {
      {repeated(kMaxParsedArgs), kMaxParsedArgs, false},
      {repeated(kMaxParsedArgs) + "&&&", kMaxParsedArgs, false},
      // Empty pairs after the last kept one are skipped as anywhere else: nothing was lost.
      {repeated(kMaxParsedArgs) + "&=", kMaxParsedArgs, false},
      {repeated(kMaxParsedArgs) + "&=&&=&", kMaxParsedArgs, false},
      {repeated(kMaxParsedArgs) + "&=&a=", kMaxParsedArgs, true},
      {repeated(kMaxParsedArgs) + "&==", kMaxParsedArgs, true},
      {repeated(kMaxParsedArgs) + "&=x", kMaxParsedArgs, true},
      {repeated(kMaxParsedArgs + 1), kMaxParsedArgs, true},
      {repeated(1'900'000), kMaxParsedArgs, true},
      {"x=1&y=2", 2, false},
  };
  Args a;
  for (const Case& c : cases) {
    a.ParseBytes(c.in);
    EXPECT_EQ(a.Len(), c.len) << c.in.size() << " bytes";
    EXPECT_EQ(a.Cut(), c.cut) << c.in.size() << " bytes";
    // Counting alone tells the same.
    EXPECT_EQ(ArgsTextCut(c.in), c.cut) << c.in.size() << " bytes";
    a.Reset();
    EXPECT_FALSE(a.Cut());
    EXPECT_LE(a.List().capacity(), kMaxSpareArgs);
  }
  // A value larger than a spare may keep is let go with the list's clear.
  a.ParseBytes("k=" + std::string(1 << 20, 'v') + "&small=1");
  ASSERT_EQ(a.Len(), 2u);
  a.Reset();
  ASSERT_GE(a.List().capacity(), 2u);
  EXPECT_LE(a.List()[0].value.capacity(), kMaxSpareArgBytes);
  EXPECT_EQ(a.List()[1].value, "1");  // small ones keep their bytes for reuse
}

}  // namespace
}  // namespace tamber::pkg::protocol
