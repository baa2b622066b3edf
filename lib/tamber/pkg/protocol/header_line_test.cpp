/*
 * Holds the header-line helpers to exact bytes and exact error texts. The writers are run over
 * break bytes at each position and over many value lengths, because short, long and leftover
 * pieces may be checked and copied in different ways. The block writer is also compared with the
 * one-line writer, as both have to give the same lines.
 */
#include "lib/tamber/pkg/protocol/header_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol {
namespace {

namespace bytesconv = internal::bytesconv;

TEST(HeaderLineTest, ParseContentLength) {
  struct Case {
    std::string in;
    int64_t n;
    std::string err;
  };
  // A bad first byte and an empty text are the parser's errors, trailing bytes are this function's
  // own. Leading zeros are allowed, and the long run of nines lies beyond int64_t.
  const Case cases[] = {
      {"", -1, "empty integer"},
      {"-1", -1, "unexpected first char found. Expecting 0-9"},
      {" 5", -1, "unexpected first char found. Expecting 0-9"},
      {"5 ", -1, "non-numeric chars at the end of Content-Length"},
      {"5,5", -1, "non-numeric chars at the end of Content-Length"},
      {"99999999999999999999", -1, "too long int"},
      {"0007", 7, ""},
      {"0", 0, ""},
  };
  for (const Case& c : cases) {
    auto r = ParseContentLength(c.in);
    if (c.err.empty()) {
      // The value may only be read from a successful result, so a failure has to end the test
      // here.
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.n);
    } else {
      EXPECT_EQ(r.err().Message(), c.err) << c.in;
    }
  }
  // The parser's error must come through unwrapped, while the error for trailing bytes must be
  // found as the framework's own error type.
  EXPECT_EQ(ParseContentLength("").err(), bytesconv::errEmptyInt);
  EXPECT_NE(base::As<common::errors::Error>(ParseContentLength("1x").err()), nullptr);
}

TEST(HeaderLineTest, AppendHeaderLine) {
  std::string dst = "start\r\n";
  // A blank, an empty key and a line break in the key each make the call a no-op, so dst still
  // holds just its start.
  appendHeaderLine(dst, "Bad Key", "v");
  appendHeaderLine(dst, "", "v");
  appendHeaderLine(dst, "Bad\r\nKey", "v");
  EXPECT_EQ(dst, "start\r\n");
  // The length 18 is given because the value holds a NUL, where a plain C string would end. CR and
  // LF become two blanks, the NUL a third.
  appendHeaderLine(dst, "X-Ok!#$%&'*+-.^_`|~", std::string("a\r\nInjected: yes\0z", 18));
  EXPECT_EQ(dst, std::string("start\r\nX-Ok!#$%&'*+-.^_`|~: a  Injected: yes z\r\n"));
  EXPECT_EQ(newlineToSpace("a\rb\nc"), "a b c");
}

// A break byte anywhere in a long value, inside the 16-byte steps or the tail, becomes a space.
TEST(HeaderLineTest, BreakBytesAtEveryPositionOfALongValue) {
  // Forty bytes make two steps of 16 and a tail of 8.
  const std::string clean(40, 'v');
  for (char bad : {'\r', '\n', '\0'}) {
    for (size_t at = 0; at < clean.size(); ++at) {
      std::string value = clean;
      value[at] = bad;
      std::string dst;
      appendHeaderLine(dst, "X-Long", value);
      std::string want = "X-Long: " + clean + "\r\n";
      // The prefix "X-Long: " is 8 bytes, so value byte at stands at 8 + at; "Server: " in the
      // next test has the same length.
      want[8 + at] = ' ';
      ASSERT_EQ(dst, want) << "byte " << int(bad) << " at " << at;
    }
  }
  std::string dst;
  appendTrustedHeaderLine(dst, "Server", clean);
  EXPECT_EQ(dst, "Server: " + clean + "\r\n");
}

// Short values are checked in overlapping pieces: a break byte at any position of a value of
// any length is found, and the block writer gives the lines the one-line writer gives.
TEST(HeaderLineTest, BreakBytesInValuesOfEveryLength) {
  // Lengths 0 to 40 take in the empty value, values below one 16-byte step, exact multiples of it
  // and those with a tail.
  for (size_t n = 0; n <= 40; ++n) {
    const std::string clean(n, 'v');
    for (size_t at = 0; at <= n; ++at) {  // at == n: no break byte
      for (char bad : {'\r', '\n', '\0'}) {
        std::string value = clean;
        std::string want = "Server: " + clean + "\r\n";
        if (at < n) {
          value[at] = bad;
          want[8 + at] = ' ';
        }
        std::string one;
        appendTrustedHeaderLine(one, "Server", value);
        ASSERT_EQ(one, want) << n << " " << at << " " << int(bad);
        std::string block = "x";
        // The Date line behind the value shows that the writer goes on at the right byte, and the
        // x in front that old content stays.
        const trustedHeaderLine lines[] = {{"Server", value}, {"Date", "d"}};
        appendTrustedHeaderLines(block, "HTTP/1.1 200 OK\r\n", lines, "\r\n");
        ASSERT_EQ(block, "xHTTP/1.1 200 OK\r\n" + want + "Date: d\r\n\r\n") << n << " " << at;
      }
    }
  }
}

TEST(HeaderLineTest, HeaderLinesBlock) {
  struct Case {
    std::string first;
    std::vector<trustedHeaderLine> lines;
    std::string last;
    std::string want;
  };
  const std::string longKey(33, 'K');
  const std::string longValue(70, 'w');
  // The rows cover an empty block, one without header lines, an empty value, which still gets the
  // blank after its colon, and long texts of 33 and 70 bytes that are no multiple of 16.
  const Case cases[] = {
      {"", {}, "", "pre"},
      {"S\r\n", {}, "\r\n", "preS\r\n\r\n"},
      {"", {{"A", ""}}, "", "preA: \r\n"},
      {"S\r\n", {{"Ab", "c"}, {"Abcd", "efgh"}, {"Abcdefgh", "ijklmnopq"}}, "",
       "preS\r\nAb: c\r\nAbcd: efgh\r\nAbcdefgh: ijklmnopq\r\n"},
      {"", {{longKey, longValue}, {"Content-Length", "1234567890123456"}}, "\r\n",
       "pre" + longKey + ": " + longValue + "\r\nContent-Length: 1234567890123456\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string got = "pre";
    appendTrustedHeaderLines(got, c.first, c.lines, c.last);
    EXPECT_EQ(got, c.want);
    // Builds the same block line by line; the two ways must not drift apart.
    std::string byLine = "pre" + c.first;
    for (const trustedHeaderLine& l : c.lines) appendTrustedHeaderLine(byLine, l.key, l.value);
    byLine += c.last;
    EXPECT_EQ(got, byLine);
  }
}

TEST(HeaderLineTest, InitHeaderKV) {
  argsKV kv;
  initHeaderKV(kv, "content-type", "v", false);
  EXPECT_EQ(kv.key, "Content-Type");
  EXPECT_EQ(kv.value, "v");
  // The entry is used again: the new key and value replace the old ones, and with normalising
  // disabled the key keeps its lower case.
  initHeaderKV(kv, "content-type", "w", true);
  EXPECT_EQ(kv.key, "content-type");
}

}  // namespace
}  // namespace tamber::pkg::protocol
