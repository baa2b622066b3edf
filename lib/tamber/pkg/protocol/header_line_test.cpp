#include "lib/tamber/pkg/protocol/header_line.h"

#include <gtest/gtest.h>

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
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.n);
    } else {
      EXPECT_EQ(r.err().Message(), c.err) << c.in;
    }
  }
  EXPECT_EQ(ParseContentLength("").err(), bytesconv::errEmptyInt);
  EXPECT_NE(base::As<common::errors::Error>(ParseContentLength("1x").err()), nullptr);
}

TEST(HeaderLineTest, AppendHeaderLine) {
  std::string dst = "start\r\n";
  appendHeaderLine(dst, "Bad Key", "v");
  appendHeaderLine(dst, "", "v");
  appendHeaderLine(dst, "Bad\r\nKey", "v");
  EXPECT_EQ(dst, "start\r\n");
  appendHeaderLine(dst, "X-Ok!#$%&'*+-.^_`|~", std::string("a\r\nInjected: yes\0z", 18));
  EXPECT_EQ(dst, std::string("start\r\nX-Ok!#$%&'*+-.^_`|~: a  Injected: yes z\r\n"));
  EXPECT_EQ(newlineToSpace("a\rb\nc"), "a b c");
}

// A break byte anywhere in a long value, inside the 16-byte steps or the tail, becomes a space.
TEST(HeaderLineTest, BreakBytesAtEveryPositionOfALongValue) {
  const std::string clean(40, 'v');
  for (char bad : {'\r', '\n', '\0'}) {
    for (size_t at = 0; at < clean.size(); ++at) {
      std::string value = clean;
      value[at] = bad;
      std::string dst;
      appendHeaderLine(dst, "X-Long", value);
      std::string want = "X-Long: " + clean + "\r\n";
      want[8 + at] = ' ';
      ASSERT_EQ(dst, want) << "byte " << int(bad) << " at " << at;
    }
  }
  std::string dst;
  appendTrustedHeaderLine(dst, "Server", clean);
  EXPECT_EQ(dst, "Server: " + clean + "\r\n");
}

TEST(HeaderLineTest, InitHeaderKV) {
  argsKV kv;
  initHeaderKV(kv, "content-type", "v", false);
  EXPECT_EQ(kv.key, "Content-Type");
  EXPECT_EQ(kv.value, "v");
  initHeaderKV(kv, "content-type", "w", true);
  EXPECT_EQ(kv.key, "content-type");
}

}  // namespace
}  // namespace tamber::pkg::protocol
