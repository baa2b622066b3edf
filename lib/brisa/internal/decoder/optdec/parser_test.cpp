/*
 * Feeds short texts to the parser and compares the result code, the tape nodes, the counters and
 * the position with literal values. Nodes are checked through their raw bits: the low byte of typ
 * is the kind, its upper half the text position, and val holds a number, a length or a container's
 * packed pair. parse() has to run before the other accessors are read, since it fills what they
 * return, so each text gets a Parser of its own.
 */
#include "lib/brisa/internal/decoder/optdec/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lib/brisa/internal/decoder/errors/errors.h"

namespace brisa::internal::decoder::optdec {
namespace {

uint8_t KindOf(const node& n) { return static_cast<uint8_t>(n.typ & TypeMask); }

// The root spans 3 nodes (itself, key, value), kept in the upper half of val, and has 1 pair, kept
// in the lower half. The key's position is 2, past the brace and the opening quote. Keys count in
// object_keys and not in str.
TEST(Parser, ThreeNodeObject) {
  Parser p("{\"a\":1}", 0, 0, false);
  ASSERT_EQ(p.parse(), BRISA_OK);
  const auto& t = p.Nodes();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(KindOf(t[0]), KObject);
  EXPECT_EQ(t[0].val >> 32, 3u);
  EXPECT_EQ(t[0].val & 0xFFFFFFFF, 1u);
  EXPECT_EQ(KindOf(t[1]), KString);
  EXPECT_EQ(t[1].typ >> 32, 2u);
  EXPECT_EQ(t[1].val, 1u);
  EXPECT_EQ(KindOf(t[2]), KUint);
  EXPECT_EQ(t[2].val, 1u);
  EXPECT_EQ(p.Stat().object_keys, 1u);
  EXPECT_EQ(p.Stat().number, 1u);
  EXPECT_EQ(p.Stat().str, 0u);
  Parser e("[]", 0, 0, false);
  ASSERT_EQ(e.parse(), BRISA_OK);
  // Compares both halves at once: a span of 1, the array node itself, and 0 children.
  EXPECT_EQ(e.Nodes()[0].val, uint64_t{1} << 32);
  EXPECT_EQ(e.Stat().max_depth, 1u);
}

TEST(Parser, Numbers) {
  // Integers at the edges of their kinds: 2^64-1 still fits KUint, and -2^63 is kept as its two's
  // complement bits, hence 1 << 63. "-0" is a signed integer, not a real.
  struct Case {
    const char* text;
    uint8_t kind;
    uint64_t val;
  } cases[] = {
      {"0", KUint, 0},
      {"-0", KSint, 0},
      {"18446744073709551615", KUint, UINT64_MAX},
      {"-9223372036854775808", KSint, uint64_t{1} << 63},
  };
  for (const Case& c : cases) {
    Parser p(c.text, 0, 0, false);
    ASSERT_EQ(p.parse(), BRISA_OK) << c.text;
    EXPECT_EQ(KindOf(p.Nodes()[0]), c.kind) << c.text;
    EXPECT_EQ(p.Nodes()[0].val, c.val) << c.text;
  }
  // A real node's val holds the bits of the double, so they are copied out, not converted. EXPECT
  // is used because ASSERT cannot return from a lambda that yields a value.
  auto real = [](const char* text) {
    Parser p(text, 0, 0, false);
    EXPECT_EQ(p.parse(), BRISA_OK) << text;
    EXPECT_EQ(KindOf(p.Nodes()[0]), KReal) << text;
    double d;
    std::memcpy(&d, &p.Nodes()[0].val, 8);
    return d;
  };
  // One step past either integer limit turns the number into a real; the negative one rounds to
  // -2^63, as doubles of that size lie 2048 apart.
  EXPECT_EQ(real("18446744073709551616"), 18446744073709551616.0);
  EXPECT_EQ(real("-9223372036854775809"), -9223372036854775808.0);
  // -0.0 == 0.0 holds, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(real("-0.0")));
  EXPECT_EQ(real("1e-400"), 0.0);
  EXPECT_EQ(real("1.5"), 1.5);
  // Leading zeros of an exponent add nothing.
  EXPECT_EQ(real("1e-0000000001"), 0.1);
  EXPECT_EQ(real("1e0000000001"), 10.0);
  EXPECT_EQ(real("1e-1000000000"), 0.0);
  // Too large a number is an error, whereas too small a one, as above, becomes zero. 1e309 is just
  // past the largest double, about 1.8e308.
  for (const char* inf : {"1e400", "1e0000000309", "1e1000000000"}) {
    Parser p(inf, 0, 0, false);
    EXPECT_EQ(p.parse(), BRISA_FLOAT_INF) << inf;
  }
  Parser raw("-12.5e3", 0, OptionUseNumber, true);
  ASSERT_EQ(raw.parse(), BRISA_OK);
  // With OptionUseNumber the node records the text's length, here 7 characters, in place of a
  // value.
  EXPECT_EQ(KindOf(raw.Nodes()[0]), KRawNumber);
  EXPECT_EQ(raw.Nodes()[0].val, 7u);
  // Keeping a number as text does not waive the grammar check.
  for (const char* bad : {"1.", "-", "1e"}) {
    Parser p(bad, 0, OptionUseNumber, true);
    EXPECT_EQ(p.parse(), BRISA_INVALID_NUM) << bad;
  }
  // parse() stops after one value: "0" is taken and Pos() is 1. BRISA_OK alone therefore does not
  // mean that the whole text was used.
  Parser two("01", 0, 0, false);
  EXPECT_EQ(two.parse(), BRISA_OK);
  EXPECT_EQ(two.Pos(), 1);
}

// An unterminated string reports BRISA_EOF at top level, but inside an array the missing comma or
// bracket is reported instead.
TEST(Parser, ErrorCodes) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"", BRISA_INVALID_CHAR},       {"   ", BRISA_INVALID_CHAR},
      {"\"abc", BRISA_EOF},           {"[\"abc", BRISA_EXPECT_ARR_COMMA_OR_END},
      {"[1,]", BRISA_INVALID_CHAR},   {"[1 2]", BRISA_EXPECT_ARR_COMMA_OR_END},
      {"{1:2}", BRISA_EXPECT_KEY},    {"{\"a\" 1}", BRISA_EXPECT_COLON},
      {"{\"a\":1 \"b\":2}", BRISA_EXPECT_OBJ_COMMA_OR_END},
      {"tru", BRISA_INVALID_LITERAL}, {"nul", BRISA_INVALID_LITERAL},
      {"\"\\uZZZZ\"", BRISA_INVALID_ESCAPED_UTF}, {"\"\\q\"", BRISA_INVALID_ESCAPED},
      {"[\"\\", BRISA_INVALID_ESCAPED},
  };
  for (const Case& c : cases) {
    Parser p(c.text, 0, 0, false);
    EXPECT_EQ(p.parse(), c.code) << c.text;
  }
  Parser ws("   ", 0, 0, false);
  // The argument is evaluated before fixError runs, so the position is already set; 3 is the end
  // of the three spaces.
  base::Error err = ws.fixError(ws.parse());
  ASSERT_TRUE(err);
  EXPECT_EQ(base::As<errors::SyntaxErrorObject>(err)->Get().Pos, 3);
  Parser tab("\"a\tb\"", 0, 0, false);
  EXPECT_EQ(tab.parse(), BRISA_OK);
  Parser tabv("\"a\tb\"", 0, OptionValidateString, false);
  EXPECT_EQ(tabv.parse(), BRISA_CONTROL_CHAR);
}

TEST(Parser, Escapes) {
  auto content = [](const char* text) {
    Parser p(text, 0, 0, false);
    EXPECT_EQ(p.parse(), BRISA_OK) << text;
    const node& n = p.Nodes()[0];
    // Read from Buf(), where strings were unescaped in place; val is the length after unescaping.
    return std::string(p.Buf() + (n.typ >> 32), n.val);
  };
  // A lone surrogate becomes U+FFFD. The expected literal is split because "a" is a hex digit and
  // would join the \xBD escape.
  EXPECT_EQ(content("\"\\ud800a\""), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(content("\"\\ud83d\\ude00\""), "\xF0\x9F\x98\x80");
  EXPECT_EQ(content("\"a\\n\\u00e9\""), "a\n\xC3\xA9");
  // An escape after a high surrogate that is not its low half is decoded by itself, not swallowed.
  EXPECT_EQ(content("\"\\ud800\\u0041\""), "\xEF\xBF\xBD" "A");
}

// MaxDepth is inclusive: 4096 open arrays pass and the 4097th fails.
TEST(Parser, DepthLimit) {
  std::string ok(4096, '['), bad(4097, '[');
  ok += std::string(4096, ']');
  bad += std::string(4097, ']');
  Parser a(ok, 0, 0, false);
  EXPECT_EQ(a.parse(), BRISA_OK);
  EXPECT_EQ(a.Stat().max_depth, 4096u);
  Parser b(bad, 0, 0, false);
  EXPECT_EQ(b.parse(), BRISA_STACK_OVERFLOW);
}

TEST(Parser, LargeArrayAndTrailingValue) {
  std::string text = "[";
  // 70000 elements exceed 65535, so a child count cut to 16 bits would show.
  for (int i = 0; i < 70000; i++) text += (i ? ",1" : "1");
  text += "]";
  Parser p(text, 0, 0, false);
  ASSERT_EQ(p.parse(), BRISA_OK);
  EXPECT_EQ(p.Nodes().size(), 70001u);
  EXPECT_EQ(p.Nodes()[0].val & 0xFFFFFFFF, 70000u);
  Parser two("1 2", 0, 0, false);
  EXPECT_EQ(two.parse(), BRISA_OK);
  EXPECT_EQ(two.Pos(), 1);
}

}  // namespace
}  // namespace brisa::internal::decoder::optdec
