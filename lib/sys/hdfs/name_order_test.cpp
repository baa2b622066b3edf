// The NameNode's order of names: signed bytes, shorter first, and the listing it gives.
#include "lib/sys/hdfs/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sys::hdfs {
namespace {

TEST(NameOrderTest, ComparesAsSignedBytes) {
  struct Case {
    std::string a, b;
    int want;  // the sign of CompareNames(a, b)
  };
  const std::vector<Case> cases = {
      {"a.txt", "a.txt", 0},
      {"", "", 0},
      {"a", "ab", -1},           // a name before a longer one it begins
      {"ab", "a", 1},
      {"a.txt", "b.txt", -1},
      {"été.txt", "a.txt", -1},  // UTF-8 (0xC3 ...) before ASCII
      {"报告.txt", "z.txt", -1},
      {"été.txt", "报告.txt", -1},  // 0xC3 before 0xE6, as in memcmp
      {"x", "xé", -1},
      {"xé", "xa", -1},          // after a shared start, the byte 0xC3 still sorts first
      {"\x7f", "\x80", 1},       // 127 after -128
      {"\xff", std::string(1, '\0'), -1},  // -1 before 0
      {"\x80", "\xff", -1},
      {"~", "\xc3\xa9", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const int got = CompareNames(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.want);
    EXPECT_EQ(NameBefore(c.a, c.b), c.want < 0);
  }
}

TEST(NameOrderTest, SortsADirectoryAsANamenodeLists) {
  std::vector<std::string> names = {"z.txt", "a.txt", "报告.txt", "b.txt", "été.txt"};
  std::sort(names.begin(), names.end(), NameBefore);
  EXPECT_EQ(names, (std::vector<std::string>{"été.txt", "报告.txt", "a.txt", "b.txt", "z.txt"}));
}

}  // namespace
}  // namespace sys::hdfs
