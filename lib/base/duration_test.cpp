/*
 * Checks duration text, parsing, rounding and arithmetic, mostly through tables of inputs and
 * expected values. Formatting and parsing are tested separately against fixed text, then together
 * by parsing what String wrote. Many rows sit at or next to the int64_t limits, where an
 * intermediate step can overflow although the result fits. Loop assertions mostly print the input,
 * so that a failing row can be identified.
 */
#include "lib/base/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace base {
namespace {

// The magnitude of kMin is one greater than that of kMax, so the two limits exercise different
// paths.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(DurationTest, StringMatchesGo) {
  struct Case {
    Duration d;
    const char* want;
  };
  // Zero minutes and seconds stay once a larger unit is present ("2m0s", "1h0m5.25s"), while
  // trailing zeros of a fraction go ("3.2s"). The row with 8 minutes and 1 ns checks that leading
  // zeros of a fraction are kept.
  const Case cases[] = {
      {Duration(0), "0s"},
      {Nanosecond, "1ns"},
      {999 * Nanosecond, "999ns"},
      {Microsecond, "1\xC2\xB5s"},
      {1100 * Nanosecond, "1.1\xC2\xB5s"},
      {1500 * Microsecond, "1.5ms"},
      {2200 * Microsecond, "2.2ms"},
      {Second, "1s"},
      {3200 * Millisecond, "3.2s"},
      {3300 * Millisecond, "3.3s"},
      {2 * Minute, "2m0s"},
      {4 * Minute + 5 * Second, "4m5s"},
      {4 * Minute + 5001 * Millisecond, "4m5.001s"},
      {Hour + 5250 * Millisecond, "1h0m5.25s"},
      {5 * Hour + 6 * Minute + 7001 * Millisecond, "5h6m7.001s"},
      {8 * Minute + Nanosecond, "8m0.000000001s"},
      {-1500 * Millisecond, "-1.5s"},
      {-Nanosecond, "-1ns"},
      {Duration(kMax), "2562047h47m16.854775807s"},
      {Duration(kMin), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    // Prints the raw count, since the text itself is what is being tested.
    EXPECT_EQ(c.d.String(), c.want) << c.d.Nanoseconds();
  }
}

TEST(DurationTest, ParseDurationValid) {
  struct Case {
    const char* in;
    Duration want;
  };
  // Units may come in any order ("10.5s4m"). 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so that row shows that integer parts bypass floating point. "0.100000000000000000000h"
  // has more digits than the fraction parser accumulates: it keeps 10^18 over 10^19 and skips the
  // last zeros, still giving 6 minutes.
  const Case cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"5s", 5 * Second},
      {"-5s", -5 * Second},
      {"+5s", 5 * Second},
      {"5.6s", 5 * Second + 600 * Millisecond},
      {"5.s", 5 * Second},
      {".5s", 500 * Millisecond},
      {"100.00100s", 100 * Second + Millisecond},
      {"10ns", 10 * Nanosecond},
      {"11us", 11 * Microsecond},
      {"12\xC2\xB5s", 12 * Microsecond},  // micro sign
      {"12\xCE\xBCs", 12 * Microsecond},  // Greek mu
      {"13ms", 13 * Millisecond},
      {"15m", 15 * Minute},
      {"16h", 16 * Hour},
      {"3h30m", 3 * Hour + 30 * Minute},
      {"10.5s4m", 4 * Minute + 10 * Second + 500 * Millisecond},
      {"-2m3.4s", -(2 * Minute + 3 * Second + 400 * Millisecond)},
      {"1h2m3s4ms5us6ns",
       Hour + 2 * Minute + 3 * Second + 4 * Millisecond + 5 * Microsecond + 6 * Nanosecond},
      {"39h9m14.425s", 39 * Hour + 9 * Minute + 14 * Second + 425 * Millisecond},
      {"0.3333333333333333333h", 20 * Minute},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", Duration(kMax)},
      {"9223372036854775.807us", Duration(kMax)},
      {"9223372036s854ms775us807ns", Duration(kMax)},
      {"-9223372036854775808ns", Duration(kMin)},
      {"-2562047h47m16.854775808s", Duration(kMin)},
      {"0.100000000000000000000h", 6 * Minute},
      {"0.830103483285477580700h", 49 * Minute + 48 * Second + 372539827 * Nanosecond},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.in);
    // The fatal assertion leaves the test on failure, so the value below is read only from a
    // successful result.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.err().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(DurationTest, ParseDurationErrors) {
  struct Case {
    const char* in;
    const char* want;
  };
  // "x" fails before any number is read, while "1d" gets far enough for its unit to be named. The
  // wanted texts are raw strings, so \x85 there is four visible characters, whereas in the input
  // it is one byte. "9223372036854775.808us" adds up to exactly 2^63, which passes the checks
  // inside the loop and fails the last one for positive values.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"x", R"(time: invalid duration "x")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xef\xbf\xbd", R"(time: invalid duration "\xef\xbf\xbd")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.err().Message(), c.want);
  }
}

TEST(DurationTest, StringParsesBack) {
  // The minimum works only because the parser allows a magnitude of 2^63 after a minus sign. The
  // last value is 7 hours and 1 ns, written as "7h0m0.000000001s", so zero parts must parse back
  // too.
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{1234567}, int64_t{-98765432101}, kMax, kMin,
                     int64_t{3600} * 1000000000 * 7 + 1}) {
    Result<Duration> back = ParseDuration(Duration(ns).String());
    ASSERT_TRUE(back.ok()) << ns;
    EXPECT_EQ(back->Nanoseconds(), ns);
  }
}

TEST(DurationTest, TruncateAndRound) {
  struct Case {
    Duration d, m, want;
  };
  // A zero or negative multiple returns the input unchanged. Truncation goes toward zero, so -10
  // minutes by 3 minutes gives -9, not -12.
  const Case truncate[] = {
      {Duration(0), Second, Duration(0)},
      {Minute, -7 * Second, Minute},
      {Minute, Duration(0), Minute},
      {2 * Minute + 10 * Second, Minute, 2 * Minute},
      {10 * Minute + 10 * Second, 3 * Minute, 9 * Minute},
      {Minute + 10 * Second, Hour, Duration(0)},
      {-10 * Minute, 3 * Minute, -9 * Minute},
  };
  for (const Case& c : truncate) EXPECT_EQ(c.d.Truncate(c.m), c.want) << c.d.String();

  // Halves move away from zero in both directions. For 8e18 by 3e18 the remainder is 2e18, and
  // 8e18 + 3e18 passes the int64_t range before subtracting brings it to 9e18. For 9e18 by 5e18
  // the result would be 10e18, so it saturates. In the last row the remainder is so large that
  // doubling it needs unsigned arithmetic.
  const Case round[] = {
      {Duration(0), Second, Duration(0)},
      {Minute, -11 * Second, Minute},
      {2 * Minute + 10 * Second, Minute, 2 * Minute},
      {2 * Minute + 30 * Second, Minute, 3 * Minute},
      {-2 * Minute - 10 * Second, Minute, -2 * Minute},
      {-2 * Minute - 30 * Second, Minute, -3 * Minute},
      {Duration(8000000000000000000), Duration(3000000000000000000),
       Duration(9000000000000000000)},
      {Duration(9000000000000000000), Duration(5000000000000000000), Duration(kMax)},
      {Duration(-9000000000000000000), Duration(5000000000000000000), Duration(kMin)},
      {Duration((int64_t{3} << 61) - 1), Duration(int64_t{3} << 61), Duration(int64_t{3} << 61)},
  };
  for (const Case& c : round) EXPECT_EQ(c.d.Round(c.m), c.want) << c.d.String();

  // The minimum has no positive counterpart in int64_t, so the nearest value is expected.
  EXPECT_EQ(Duration(kMin).Abs(), Duration(kMax));
  EXPECT_EQ((-3 * Second).Abs(), 3 * Second);
}

TEST(DurationTest, ArithmeticAndChrono) {
  using namespace std::chrono_literals;
  // Both this conversion and the one back to nanoseconds below are implicit, so chrono values and
  // Duration mix without casts.
  Duration d = 1500ms;
  EXPECT_EQ(d, 1500 * Millisecond);
  EXPECT_EQ(d.chrono(), 1500ms);
  std::chrono::nanoseconds ns = d;
  EXPECT_EQ(ns.count(), 1500000000);
  // Dividing by a Duration gives a plain count, dividing by an integer gives a Duration.
  EXPECT_EQ(d / Millisecond, 1500);
  EXPECT_EQ(d / 3, 500 * Millisecond);
  EXPECT_EQ(d % Second, 500 * Millisecond);
  EXPECT_LT(d, 2s);
  EXPECT_DOUBLE_EQ(d.Seconds(), 1.5);
  // One whole minute plus a remainder of 30s over 60s gives 1.5.
  EXPECT_DOUBLE_EQ((90 * Second).Minutes(), 1.5);
  EXPECT_DOUBLE_EQ((90 * Minute).Hours(), 1.5);
  EXPECT_EQ(d.Milliseconds(), 1500);
  EXPECT_EQ((-1500 * Microsecond).Milliseconds(), -1);  // toward zero, as Go
  // Overflow wraps like Go's int64 instead of being undefined.
  EXPECT_EQ((Duration(kMax) + Nanosecond).Nanoseconds(), kMin);
  // The plain int64_t division would be undefined here, so operator/ negates for a divisor of -1,
  // and negating the minimum wraps back to itself.
  EXPECT_EQ((Duration(kMin) / -1).Nanoseconds(), kMin);
}

}  // namespace
}  // namespace base
