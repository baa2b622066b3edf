// UTF-8 checking and correction, on byte-level texts made here.
#include "lib/brisa/utf8/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brisa::utf8 {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";

TEST(CorrectWith, ReplacesEachInvalidByte) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"a\xff" "b", "a" + kReplacement + "b"},
      {"\xe2\x82", kReplacement + kReplacement},
      {"\xed\xa0\x80", kReplacement + kReplacement + kReplacement},
      {"ok \xe2\x82\xac", "ok \xe2\x82\xac"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CorrectWith("", c.src, kReplacement), c.want);
  EXPECT_EQ(CorrectWith("head:", "x\x80", "\\ufffd"), "head:x\\ufffd");
}

// More invalid bytes than the kernel's position list holds: the scan restarts and every one
// is replaced.
TEST(CorrectWith, ReplacesBeyondOneList) {
  std::string src;
  for (int i = 0; i < 5000; i++) src += (i % 3 == 0) ? "\xc3\xa9" "\xff" : "\x80";
  std::string got = CorrectWith("", src, "?");
  std::string want;
  for (int i = 0; i < 5000; i++) want += (i % 3 == 0) ? "\xc3\xa9?" : "?";
  EXPECT_EQ(got, want);
}

TEST(Validate, Texts) {
  EXPECT_TRUE(Validate({}));
  std::vector<uint8_t> good = {'a', 0xc3, 0xa9};
  std::vector<uint8_t> bad = {'a', 0xc3};
  EXPECT_TRUE(Validate(good));
  EXPECT_FALSE(Validate(bad));
  EXPECT_TRUE(ValidateString(""));
  EXPECT_TRUE(ValidateString("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidateString("\xf4\x90\x80\x80"));
}

}  // namespace
}  // namespace brisa::utf8
