// Start-up checks of the codec's inline limits.
#include "lib/cobble/opts/opts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/panic.h"

namespace cobble::opts {
namespace {

constexpr const char* kVar = "COBBLE_TEST_OPTION";

// The panic text of parseOrDefault, or "" when it returned (then *out holds the value).
std::string Parse(const char* value, int64_t def, int64_t min, int64_t* out) {
  // A null value stands for an unset variable, which keeps that case apart from one set to the
  // empty string.
  if (value) {
    setenv(kVar, value, 1);
  } else {
    unsetenv(kVar);
  }
  try {
    *out = parseOrDefault(kVar, def, min);
  } catch (const base::Panic& p) {
    return p.Value();
  }
  return "";
}

TEST(Opts, ParsesIntegerLiterals) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // The default is 2 and the minimum 1, so "2" is also the smallest accepted input. "01000" is
  // read as octal, hence 512.
  for (const Case& c : std::vector<Case>{{nullptr, 2}, {"", 2}, {"3", 3}, {"2", 2}, {"0x200", 512},
                                         {"0b1000000000", 512}, {"0o1000", 512}, {"01000", 512}, {"1_000", 1000},
                                         {"0X200", 512}}) {
    int64_t got = 0;
    EXPECT_EQ(Parse(c.text, 2, 1, &got), "") << (c.text ? c.text : "unset");
    EXPECT_EQ(got, c.want) << (c.text ? c.text : "unset");
  }
}

TEST(Opts, RefusesBadValues) {
  const std::string invalid = std::string("cobble: invalid value for ") + kVar;
  const std::string small = std::string("cobble: value too small for ") + kVar;
  struct Case {
    const char* text;
    int64_t min;
    std::string want;
  };
  // Signs, surrounding spaces and stray digits fail in parsing, "09" because 9 is no octal digit.
  // The last two rows sit on either side of the 64-bit limit: 2^64 does not fit and is invalid,
  // while 2^64 - 1 parses, becomes -1 as a signed value and is then too small.
  for (const Case& c : std::vector<Case>{{"1", 1, small}, {"0", 1, small}, {"256", 256, small},
                                         {"-5", 1, invalid}, {"+5", 1, invalid}, {" 5", 1, invalid},
                                         {"5 ", 1, invalid}, {"0x1g", 1, invalid}, {"09", 1, invalid},
                                         {"18446744073709551616", 1, invalid},
                                         {"18446744073709551615", 1, small}}) {
    int64_t got = 0;
    EXPECT_EQ(Parse(c.text, 2, c.min, &got), c.want) << c.text;
  }
  int64_t got = 0;
  // One above the bound, the counterpart of the "256" row.
  EXPECT_EQ(Parse("257", 50000, 256, &got), "");
  EXPECT_EQ(got, 257);
  unsetenv(kVar);
}

TEST(Opts, InitReadsBothLimits) {
  setenv("COBBLE_MAX_INLINE_DEPTH", "3", 1);
  setenv("COBBLE_MAX_INLINE_IL_SIZE", "0x200", 1);
  Init();
  EXPECT_EQ(MaxInlineDepth(), 3);
  EXPECT_EQ(MaxInlineILSize(), 512);
  unsetenv("COBBLE_MAX_INLINE_DEPTH");
  unsetenv("COBBLE_MAX_INLINE_IL_SIZE");
  // The second call checks that unset variables bring the defaults back over the stored 3 and 512,
  // and it leaves the process-wide limits at their defaults for later tests.
  Init();
  EXPECT_EQ(MaxInlineDepth(), _DefaultMaxInlineDepth);
  EXPECT_EQ(MaxInlineILSize(), _DefaultMaxInlineILSize);
}

TEST(OptsDeathTest, BadValueEndsTheProcessWithStatus2) {
  // In this style the child process runs the test binary afresh, and the statement runs only in
  // the child. The variable set in the first block therefore does not reach the second, where a
  // leftover depth of 1 would be reported first because Init reads the depth before the size.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("COBBLE_MAX_INLINE_DEPTH", "1", 1);
        InitOrExit();
      },
      testing::ExitedWithCode(2), "cobble: value too small for COBBLE_MAX_INLINE_DEPTH");
  EXPECT_EXIT(
      {
        setenv("COBBLE_MAX_INLINE_IL_SIZE", "-5", 1);
        InitOrExit();
      },
      testing::ExitedWithCode(2), "cobble: invalid value for COBBLE_MAX_INLINE_IL_SIZE");
}

}  // namespace
}  // namespace cobble::opts
