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
