/*
 * Checks pattern compiling, formatting and glob building, and also the Rel and Glob path helpers.
 * The larger tests loop over tables and stream the input into the failure message, so a failing
 * row can be identified. Dates are fixed, so no result depends on the clock.
 */
#include "lib/kov-corelib/logbackup/rotatelogs/strftime.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/kov-corelib/logbackup/rotatelogs/file_path.h"

namespace kov_corelib::logbackup::rotatelogs {
namespace {

TEST(Strftime, Conversions) {
  // Single-digit fields expose missing padding; the day of the year is 31 + 28 + 4 = 63, printed
  // as 063.
  const base::Time t = base::Date(2026, 3, 4, 9, 7, 5, 0);
  struct Case {
    const char* pattern;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"%Y_%m_%d_%H_%M", "2026_03_04_09_07"},
      {"log.%Y%m%d.txt", "log.20260304.txt"},
      {"%y|%e|%j|%I%p|%S", "26| 4|063|09AM|05"},
      {"%a %A %b %h %B", "Wed Wednesday Mar Mar March"},
      {"%F %T %D %R", "2026-03-04 09:07:05 03/04/26 09:07"},
      {"100%% %n%t", "100% \n\t"},
      {"no conversions", "no conversions"},
  };
  for (const Case& c : cases) {
    base::Result<Pattern> p = Pattern::Compile(c.pattern);
    // ASSERT leaves the test on failure, so p is not dereferenced when it holds an error.
    ASSERT_TRUE(p.ok()) << c.pattern;
    EXPECT_EQ(p->Format(t), c.want) << c.pattern;
  }
  // Midnight must print as 12, not 00, and hour 13 must wrap to 01.
  EXPECT_EQ(Pattern::Compile("%I%p")->Format(base::Date(2026, 1, 1, 0, 0, 0, 0)), "12AM");
  EXPECT_EQ(Pattern::Compile("%I%p")->Format(base::Date(2026, 1, 1, 13, 0, 0, 0)), "01PM");
}

TEST(Strftime, RejectsUnknownConversions) {
  EXPECT_FALSE(Pattern::Compile("%Q").ok());
  // Rejected here, although GlobFromPattern turns %+ into a star.
  EXPECT_FALSE(Pattern::Compile("a%+").ok());
  EXPECT_FALSE(Pattern::Compile("ends with %").ok());
  EXPECT_EQ(Pattern::Compile("%Q").err().Message(), "unknown time format specification: %Q");
}

TEST(Strftime, GlobFromPattern) {
  EXPECT_EQ(GlobFromPattern("/l/app.%Y_%m_%d_%H_%M.h.a.Dormant.log"), "/l/app.*_*_*_*_*.h.a.Dormant.log");
  EXPECT_EQ(GlobFromPattern("x.%Y%m%d**.log"), "x.*.log");
  // The %% is consumed as a pair, so the Y after it stays literal.
  EXPECT_EQ(GlobFromPattern("%%Y %+ 50%"), "*Y * 50%");
}

TEST(FilePath, Rel) {
  struct Case {
    const char* base;
    const char* targ;
    const char* want;  // nullptr: an error
  };
  // /data/links and /data/logs share the letters /data/l, yet the result must climb a whole
  // component. The error rows mix an absolute with a relative path, or have a base that starts
  // with "..".
  const std::vector<Case> cases = {
      {"/data/logs", "/data/logs/a.log", "a.log"},
      {"/data/logs", "/data/logs/sub/a.log", "sub/a.log"},
      {"/data/links", "/data/logs/a.log", "../logs/a.log"},
      {"/a/b/c", "/a/x", "../../x"},
      {"a", "a", "."},
      {".", "a/b", "a/b"},
      {"/a", "b", nullptr},
      {"../a", "b", nullptr},
  };
  for (const Case& c : cases) {
    base::Result<std::string> r = Rel(c.base, c.targ);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.base << " " << c.targ;
      EXPECT_EQ(*r, c.want) << c.base << " " << c.targ;
    } else {
      EXPECT_FALSE(r.ok()) << c.base << " " << c.targ;
    }
  }
  EXPECT_EQ(Rel("/a", "b").err().Message(), "Rel: can't make b relative to /a");
}

TEST(FilePath, GlobRejectsMalformedPatterns) {
  base::Result<std::vector<std::string>> r = Glob("/tmp/[abc");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "syntax error in pattern");
  // A missing directory yields an empty list rather than an error, unlike the malformed pattern
  // above.
  base::Result<std::vector<std::string>> none = Glob("/nonexistent-dir-xyz/*.log");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kov_corelib::logbackup::rotatelogs
