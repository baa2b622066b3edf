#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::protocol::http1::ext {
namespace {

// Keys already canonical are kept as views; every key comes out as NormalizeHeaderKey makes it.
TEST(HeaderScannerTest, KeysComeOutNormalised) {
  for (std::string key : {"Host", "host", "HOST", "X-Request-Id", "x-request-id", "a--b", "A--B",
                          "A--b", "--a", "-A", "-a", "a-", "X", "x", "Content-type", "ÄB-c",
                          "X-1a", "x-1A"}) {
    std::string block = key + ": v\r\n\r\n";
    HeaderScanner s;
    s.B = block;
    ASSERT_TRUE(s.Next()) << key;
    std::string want = key;
    common::utils::NormalizeHeaderKey(want, false);
    EXPECT_EQ(s.Key, want) << key;
    EXPECT_EQ(s.Key.data() == block.data(), want == key) << key;
    EXPECT_EQ(s.Value, "v");
    EXPECT_EQ(s.KeyIsToken(), key != "ÄB-c") << key;
    EXPECT_FALSE(s.Next());
    EXPECT_FALSE(s.Err);
    EXPECT_EQ(s.HLen, static_cast<int64_t>(block.size()));
  }
}

TEST(HeaderScannerTest, TokenKeys) {
  for (auto [key, token] : std::initializer_list<std::pair<std::string, bool>>{
           {"X_a", true}, {"a.b~c|d", true}, {"a b", false}, {"a\tb", false}, {"a\"b", false},
           {"a(b", false}, {"a/b", false}, {"", false}, {"\x80", false}}) {
    std::string block = key + ": v\r\n\r\n";
    for (bool disable : {false, true}) {
      HeaderScanner s;
      s.B = block;
      s.DisableNormalizing = disable;
      ASSERT_TRUE(s.Next()) << key;
      EXPECT_EQ(s.KeyIsToken(), token) << key;
    }
  }
}

TEST(HeaderScannerTest, LineEndsAndErrors) {
  HeaderScanner s;
  s.B = "A: 1\nB:2\r\nC:  \r\n\n";
  ASSERT_TRUE(s.Next());
  EXPECT_EQ(s.Value, "1");
  ASSERT_TRUE(s.Next());
  EXPECT_EQ(s.Value, "2");
  ASSERT_TRUE(s.Next());
  EXPECT_EQ(s.Key, "C");
  EXPECT_EQ(s.Value, "");
  EXPECT_FALSE(s.Next());
  EXPECT_FALSE(s.Err);
  // A line that ends before its colon; a line with no colon anywhere waits for more.
  HeaderScanner bad;
  bad.B = "Broken\r\nA: b\r\n\r\n";
  EXPECT_FALSE(bad.Next());
  EXPECT_EQ(bad.Err, errInvalidName());
  HeaderScanner more;
  more.B = "Broken\r\n";
  EXPECT_FALSE(more.Next());
  EXPECT_TRUE(base::Is(more.Err, common::errors::ErrNeedMore));
  // Once the head's blank line is here, the line with no colon cannot be mended.
  for (std::string head : {"Broken\r\n\r\n", "Broken\n\n", "Broken\r\nMore\r\n\r\n"}) {
    HeaderScanner ended;
    ended.B = head;
    EXPECT_FALSE(ended.Next());
    EXPECT_EQ(ended.Err, errInvalidName()) << head;
  }
}

TEST(ReadRawHeadersTest, FindsTheFirstEmptyLine) {
  struct Case {
    std::string buf;
    int64_t len;  // -1: need more
  };
  const Case cases[] = {
      {"\r\nrest", 2},
      {"\nrest", 1},
      {"A: b\r\n\r\nrest", 8},
      {"A: b\n\nrest", 6},
      {"A: b\r\nC: d\n\r\nrest", 13},
      {"A: b\nC: d\r\n\nrest", 12},
      {"A: b\r\r\nC: d\r\n\r\n", 15},
      {"A: b\n\r\n\nrest", 7},    // the CR LF empty line comes first
      {"A: b\r\n\n\r\nrest", 7},  // the LF empty line comes first
      {"A: b\nC\nD\n\r\n", 11},
      {"A: b\n\r", -1},
      {"A: b\r\nC: d\n", -1},
      {"A: b\r\n\r", -1},
      {"A: b\r\n", -1},
      {"A: b", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    std::string dst = "old";
    RawHeaders r = ReadRawHeaders(&dst, c.buf);
    if (c.len < 0) {
      EXPECT_TRUE(base::Is(r.err, common::errors::ErrNeedMore)) << c.buf;
      continue;
    }
    EXPECT_FALSE(r.err) << c.buf;
    EXPECT_EQ(r.len, c.len) << c.buf;
    // An empty block appends nothing; otherwise the block through its empty line.
    std::string block = c.len <= 2 && (c.buf[0] == '\n' || c.buf[0] == '\r') ? ""
                                                                            : c.buf.substr(0, c.len);
    EXPECT_EQ(dst, "old" + block) << c.buf;
  }
}

}  // namespace
}  // namespace tamber::pkg::protocol::http1::ext
