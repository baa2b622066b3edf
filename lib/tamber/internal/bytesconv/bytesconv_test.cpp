/*
 * Checks the bytesconv helpers against literal expected values: lookup tables, hex and decimal
 * conversion, HTTP dates, URL quoting and copying into kept strings. Several append tests keep one
 * output string across calls, so text left from an earlier call shows whether a helper adds to the
 * end or overwrites. Failure cases compare exact error values, not just the fact of failing. Each
 * test builds its own data and leaves no state for the next.
 */
#include "lib/tamber/internal/bytesconv/bytesconv.h"

#include <gtest/gtest.h>

#include "lib/tamber/internal/testutil/mem_reader.h"

namespace tamber::internal::bytesconv {
namespace {

using testutil::MemReader;

TEST(BytesconvTest, Tables) {
  EXPECT_EQ(LowerCaseTable['A'], 'a');
  EXPECT_EQ(LowerCaseTable['z'], 'z');
  EXPECT_EQ(LowerCaseTable[0xC4], 0xC4);
  EXPECT_EQ(UpperCaseTable['q'], 'Q');
  EXPECT_EQ(UpperCaseTable['-'], '-');
  EXPECT_EQ(HexDigitValueTable['f'], 15);
  EXPECT_EQ(HexDigitValueTable['F'], 15);
  EXPECT_EQ(HexDigitValueTable['9'], 9);
  // 16 is one past the largest digit value, so a single comparison with 16 separates hex digits
  // from other bytes.
  EXPECT_EQ(HexDigitValueTable['g'], 16);
  // In the escape tables 0 means the byte is copied as it is and 1 that it is rewritten.
  for (char c : std::string_view("$&+,-./:;=@_~aZ0")) EXPECT_EQ(PathEscapeTable[c], 0) << c;
  for (char c : std::string_view(" !\"#%'()*<>?[\\]^`{|}")) EXPECT_EQ(PathEscapeTable[c], 1) << c;
  EXPECT_EQ(PathEscapeTable[0x7F], 1);
  EXPECT_EQ(PathEscapeTable[0xFF], 1);
  for (char c : std::string_view("-._~aZ0")) EXPECT_EQ(ArgEscapeTable[c], 0) << c;
  for (char c : std::string_view("/&=+$ ")) EXPECT_EQ(ArgEscapeTable[c], 1) << c;

  std::string s = "Content-TYPE\xC4";
  LowercaseBytes(s);
  EXPECT_EQ(s, "content-type\xC4");
}

TEST(BytesconvTest, Hex) {
  std::string out;
  AppendIntHex(out, 0);
  out.push_back('|');
  AppendIntHex(out, 255);
  out.push_back('|');
  AppendIntHex(out, 0xffffffffffffffffull);
  EXPECT_EQ(out, "0|ff|ffffffffffffffff");
  EXPECT_EQ(EncodedIntHexLen(0), 1);
  EXPECT_EQ(EncodedIntHexLen(15), 1);
  EXPECT_EQ(EncodedIntHexLen(4096), 4);
  EXPECT_EQ(EncodedIntHexLen(0xffffffffffffffffull), 16);
}

TEST(BytesconvTest, ReadHexInt) {
  {
    MemReader r("1a\r");
    auto n = ReadHexInt(r);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 26);
    EXPECT_EQ(r.Rest(), "\r");  // the CR is left unread
  }
  {
    // No digit precedes the CR, so the number is empty; unlike the case before, the byte that
    // ended it is not given back.
    MemReader r("\r\n");
    auto n = ReadHexInt(r);
    EXPECT_EQ(n.err(), errEmptyHexNum);
    EXPECT_EQ(r.Rest(), "\n");  // the CR was consumed
  }
  {
    // Sixteen digits are refused even though the leading zero would let the value fit in an
    // int64_t: the limit counts digits, not magnitude.
    MemReader r("0123456789abcdef");
    EXPECT_EQ(ReadHexInt(r).err(), errTooLargeHexNum);
  }
  {
    MemReader r("123456789abcdef\r");  // 15 digits are fine
    auto n = ReadHexInt(r);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0x123456789abcdefLL);
  }
  {
    // End of input after at least one digit ends the number and is no error.
    MemReader r("ff");
    auto n = ReadHexInt(r);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 255);
  }
  {
    base::Error broken = base::New("connection reset");
    MemReader r("", broken);
    EXPECT_EQ(ReadHexInt(r).err(), broken);
  }
}

TEST(BytesconvTest, ParseUint) {
  struct Case {
    std::string in;
    int64_t value;
    base::Error err;
  };
  // In the failing rows the value -1 is not compared. ParseUint gives one error for a bad first
  // byte, trailing text and overflow; empty input has its own.
  const Case cases[] = {
      {"", -1, errEmptyInt},
      {"0", 0, {}},
      {"007", 7, {}},
      {"12a", -1, errUnexpectedTrailingChar},
      {"a1", -1, errUnexpectedTrailingChar},
      {"-1", -1, errUnexpectedTrailingChar},
      {"9223372036854775808", -1, errUnexpectedTrailingChar},
      {"9223372036854775807", 9223372036854775807LL, {}},
  };
  for (const Case& c : cases) {
    auto r = ParseUint(c.in);
    if (c.err) {
      EXPECT_EQ(r.err(), c.err) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }

  ParsedUint p = ParseUintBuf("a1");
  EXPECT_EQ(p.value, -1);
  EXPECT_EQ(p.consumed, 0u);
  EXPECT_EQ(p.err, errUnexpectedFirstChar);
  p = ParseUintBuf("9223372036854775808");
  EXPECT_EQ(p.value, -1);
  EXPECT_EQ(p.err, errTooLongInt);
  p = ParseUintBuf("99999999999999999999999");
  EXPECT_EQ(p.err, errTooLongInt);
  // Text after the digits is no failure here: parsing stops at the space with 2 bytes consumed,
  // where ParseUint would reject the input.
  p = ParseUintBuf("42 and more");
  EXPECT_EQ(p.value, 42);
  EXPECT_EQ(p.consumed, 2u);
  EXPECT_TRUE(p.err.ok());
  EXPECT_EQ(ParseUintBuf("").err, errEmptyInt);
}

TEST(BytesconvTest, AppendUint) {
  std::string out = "x";
  EXPECT_TRUE(AppendUint(out, 0).ok());
  EXPECT_TRUE(AppendUint(out, 9223372036854775807LL).ok());
  EXPECT_EQ(out, "x09223372036854775807");
  out.clear();
  for (int64_t n : {9, 10, 99, 100}) EXPECT_TRUE(AppendUint(out, n).ok());
  EXPECT_EQ(out, "91099100");
  out = "x09223372036854775807";
  EXPECT_EQ(AppendUint(out, -1), errNegativeInt);
  EXPECT_EQ(out, "x09223372036854775807");
}

TEST(BytesconvTest, HTTPDate) {
  std::string out;
  AppendHTTPDate(out, base::Date(1994, 11, 6, 8, 49, 37, 0));
  EXPECT_EQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
  out.clear();
  // Converted to UTC from another zone.
  AppendHTTPDate(out, base::Date(2024, 2, 29, 23, 30, 5, 999, base::FixedZone("X", -3600)));
  // 23:30:05 in a zone one hour behind UTC is 00:30:05 the next day; 2024 is a leap year, so 29
  // February rolls over to 1 March. The 999 nanoseconds are dropped.
  EXPECT_EQ(out, "Fri, 01 Mar 2024 00:30:05 GMT");
  EXPECT_EQ(out.size(), 29u);
  out.clear();
  AppendHTTPDate(out, base::Time::Unix(-1, 0));
  EXPECT_EQ(out, "Wed, 31 Dec 1969 23:59:59 GMT");

  auto t = ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Unix(), 784111777);
  auto u = ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 UTC");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Unix(), 784111777);
  EXPECT_FALSE(ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT").ok());
  EXPECT_FALSE(ParseHTTPDate("").ok());
}

TEST(BytesconvTest, Quoting) {
  std::string out;
  // A path that is just * stays as it is, while a * inside a longer path becomes %2A.
  AppendQuotedPath(out, "*");
  EXPECT_EQ(out, "*");
  out.clear();
  AppendQuotedPath(out, "/a b/\xC3\xBC/*?x");
  EXPECT_EQ(out, "/a%20b/%C3%BC/%2A%3Fx");
  out.clear();
  AppendQuotedPath(out, "/$&+,-./:;=@_~");
  EXPECT_EQ(out, "/$&+,-./:;=@_~");

  out.clear();
  AppendQuotedArg(out, "a b&c=d~-/");
  EXPECT_EQ(out, "a+b%26c%3Dd~-%2F");
}

// The copy into kept storage, including sources that lie inside the destination itself.
TEST(BytesconvTest, AssignBytes) {
  std::string dst;
  dst.reserve(64);
  AssignBytes(dst, "GET");
  EXPECT_EQ(dst, "GET");
  AssignBytes(dst, "a longer value than the sixteen bytes kept inline");
  EXPECT_EQ(dst, "a longer value than the sixteen bytes kept inline");
  // Source and destination overlap here, so the bytes must be moved as by memmove; emptying dst
  // first would lose them.
  AssignBytes(dst, std::string_view(dst).substr(2, 6));  // a part of itself
  EXPECT_EQ(dst, "longer");
  AssignBytes(dst, std::string_view(dst).substr(0, 4));  // its own start
  EXPECT_EQ(dst, "long");
  AssignBytes(dst, dst);
  EXPECT_EQ(dst, "long");
  // An empty view made this way has a null data pointer, which the copy must accept with length
  // zero.
  AssignBytes(dst, {});
  EXPECT_EQ(dst, "");
  std::string small;
  AssignBytes(small, std::string(100, 'z'));  // more than the capacity
  EXPECT_EQ(small, std::string(100, 'z'));
}

}  // namespace
}  // namespace tamber::internal::bytesconv
