#include "lib/base/path.h"

#include <gtest/gtest.h>

namespace base::path {
namespace {

struct StrCase {
  const char* in;
  const char* want;
};

TEST(PathTest, Clean) {
  const StrCase cases[] = {
      // Already clean.
      {"", "."}, {"abc", "abc"}, {"abc/def", "abc/def"}, {"a/b/c", "a/b/c"}, {".", "."},
      {"..", ".."}, {"../..", "../.."}, {"../../abc", "../../abc"}, {"/abc", "/abc"}, {"/", "/"},
      // Trailing slashes.
      {"abc/", "abc"}, {"abc/def/", "abc/def"}, {"./", "."}, {"../", ".."}, {"../../", "../.."},
      {"/abc/", "/abc"},
      // Doubled slashes.
      {"abc//def//ghi", "abc/def/ghi"}, {"//abc", "/abc"}, {"///abc", "/abc"}, {"//abc//", "/abc"},
      {"abc//", "abc"},
      // "." elements.
      {"abc/./def", "abc/def"}, {"/./abc/def", "/abc/def"}, {"abc/.", "abc"},
      // ".." elements.
      {"abc/def/ghi/../jkl", "abc/def/jkl"}, {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"}, {"abc/def/../..", "."}, {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."}, {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      // Combinations.
      {"abc/./../def", "def"}, {"abc//./../def", "def"}, {"abc/../../././../def", "../../def"},
      // Names that only look like dots.
      {"a/.b/..c/...", "a/.b/..c/..."},
  };
  for (const StrCase& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
    EXPECT_EQ(Clean(c.want), c.want) << "clean of clean " << c.want;
  }
}

TEST(PathTest, Join) {
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({""}), "");
  EXPECT_EQ(Join("a"), "a");
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join("/", "a"), "/a");
  EXPECT_EQ(Join("/", ""), "/");
  EXPECT_EQ(Join("a/", "b"), "a/b");
  EXPECT_EQ(Join("a/", ""), "a");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a", "../../b", "c"), "../b/c");
  const std::string dir = "/data/x";
  EXPECT_EQ(Join(dir, std::string_view("y"), "z.txt"), "/data/x/y/z.txt");
  EXPECT_EQ(Join(std::vector<std::string>{"a", "", "/b/"}), "a/b");
}

TEST(PathTest, SplitBaseDirExt) {
  struct SplitCase {
    const char* in;
    const char* dir;
    const char* file;
  };
  const SplitCase splits[] = {
      {"a/b", "a/", "b"}, {"a/b/", "a/b/", ""}, {"a/", "a/", ""}, {"a", "", "a"}, {"/", "/", ""},
  };
  for (const SplitCase& c : splits) {
    auto [dir, file] = Split(c.in);
    EXPECT_EQ(dir, c.dir) << c.in;
    EXPECT_EQ(file, c.file) << c.in;
  }

  const StrCase bases[] = {
      {"", "."},       {".", "."},         {"/.", "."},        {"/", "/"},
      {"////", "/"},   {"x/", "x"},        {"abc", "abc"},     {"abc/def", "def"},
      {"a/b/.x", ".x"}, {"a/b/c.", "c."}, {"a/b/c.x", "c.x"},
  };
  for (const StrCase& c : bases) EXPECT_EQ(Base(c.in), c.want) << c.in;

  const StrCase dirs[] = {
      {"", "."},         {".", "."},          {"/.", "/"},         {"/", "/"},
      {"////", "/"},     {"/foo", "/"},       {"x/", "x"},         {"abc", "."},
      {"abc/def", "abc"}, {"abc////def", "abc"}, {"a/b/.x", "a/b"}, {"a/b/c.", "a/b"},
      {"a/b/c.x", "a/b"},
  };
  for (const StrCase& c : dirs) EXPECT_EQ(Dir(c.in), c.want) << c.in;

  const StrCase exts[] = {
      {"path.go", ".go"}, {"path.pb.go", ".go"}, {"a.dir/b", ""}, {"a.dir/b.go", ".go"},
      {"a.dir/", ""},
  };
  for (const StrCase& c : exts) EXPECT_EQ(Ext(c.in), c.want) << c.in;

  EXPECT_FALSE(IsAbs(""));
  EXPECT_TRUE(IsAbs("/"));
  EXPECT_TRUE(IsAbs("/a/../bb"));
  EXPECT_FALSE(IsAbs("./"));
  EXPECT_FALSE(IsAbs("lala"));
}

TEST(PathTest, Match) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
    bool bad;
  };
  const Case cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "abc", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^b-d]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a\xE2\x98\xBA" "b", true, false},          // "a☺b"
      {"a[^a]b", "a\xE2\x98\xBA" "b", true, false},
      {"a???b", "a\xE2\x98\xBA" "b", false, false},
      {"a[^a][^a][^a]b", "a\xE2\x98\xBA" "b", false, false},
      {"[a-\xCE\xB6]*", "\xCE\xB1", true, false},         // "[a-ζ]*" vs "α"
      {"*[a-\xCE\xB6]", "A", false, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"[x\\-]", "x", true, false},
      {"[x\\-]", "-", true, false},
      {"[x\\-]", "z", false, false},
      {"[\\-x]", "x", true, false},
      {"[\\-x]", "-", true, false},
      {"[\\-x]", "a", false, false},
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[x-]", "-", false, true},
      {"[x-]", "z", false, true},
      {"[-x]", "x", false, true},
      {"[-x]", "-", false, true},
      {"[-x]", "a", false, true},
      {"\\", "a", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "a", false, true},
      {"a[", "ab", false, true},
      {"a[", "x", false, true},
      {"a/b[", "x", false, true},
      {"*x", "xxx", true, false},
  };
  for (const Case& c : cases) {
    Result<bool> got = Match(c.pattern, c.name);
    if (c.bad) {
      ASSERT_FALSE(got.ok()) << c.pattern << " " << c.name;
      EXPECT_TRUE(Is(got.err(), ErrBadPattern));
      EXPECT_EQ(got.err().Message(), "syntax error in pattern");
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.pattern << " " << c.name;
    EXPECT_EQ(*got, c.match) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace base::path
