/*
 * Checks the calendar arithmetic, formatting, parsing and zone handling of Time against literal
 * expectations that follow Go's time package. Many tests are tables: a local Case struct pairs a
 * layout or duration with the expected text, and a loop streams the row's input so that a failure
 * names it. Zones come either from fixed offsets, which need no setup, or from the process's TZ
 * variable, which is state shared by the whole program. Tests whose result depends on the local
 * zone therefore hold a ScopedTZ for their whole body, and it must be constructed before the first
 * local time is read. One randomised test compares two formatting paths with each other instead of
 * with literals.
 */
#include "lib/base/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <random>
#include <string>

namespace base {
namespace {

// Sets the process's TZ for one test and restores it afterwards. The local
// zone is read through localtime_r, so tzset() makes the change visible.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the environment changes.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Runs on a failed ASSERT too, since that returns from the test body, so a failing test does not
  // leak its zone into the next one. Nested instances unwind in reverse order, each putting back
  // what it found.
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // A TZ that was unset must be removed, not set to an empty string: to the C library an empty
      // TZ and an absent one are different settings.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Holds no value when TZ was unset at construction; a TZ that was set but empty is kept as an
  // empty string.
  std::optional<std::string> old_;
};

// US Eastern rules as a POSIX TZ string (needs no zone files).
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

// The instant of Go's format tests: 2009-02-04 21:00:57.0123456 PST.
Time GoFormatTestTime() { return Time::Unix(0, 1233810057012345600).In(-8 * 3600, "PST"); }

TEST(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  // January 1, year 1 lies 719162 days before the Unix epoch, and 719162 * 86400 = 62135596800.
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(zero.Format(RFC3339), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.Month(), 1);
  EXPECT_EQ(zero.Day(), 1);
  EXPECT_EQ(zero.Weekday(), 1);  // a Monday
  EXPECT_EQ(zero.YearDay(), 1);
  EXPECT_TRUE(zero.Location().IsUTC());
  EXPECT_FALSE(Time::Unix(0, 0).IsZero());
  EXPECT_TRUE(Time::Unix(-62135596800, 0).IsZero());
  // The zero instant stays zero in another zone, as in Go.
  EXPECT_TRUE(zero.In(3600, "X").IsZero());
}

// Formats one instant through every row, so a wrong row points at the layout scan and not at the
// time value. The chosen day helps to tell fields apart: month 2, day 4 and day of the year 35 all
// differ.
TEST(TimeTest, FormatMatchesGoTable) {
  const Time t = GoFormatTestTime();
  struct Case {
    std::string_view layout;
    const char* want;
  };
  // Fixed fractions are cut, not rounded: .0123456 prints as .012345 with six places, where
  // rounding would give .012346. A fraction written with nines also drops trailing zeros, giving
  // .0123456. "002" and "__2" are the day of the year, 31 + 4 = 35, padded to three places with
  // zeros or spaces. Underscore forms that are not layout elements, such as "_6" or "_3", keep the
  // underscore as literal text and only the digit after it is replaced, if it is an element.
  const Case cases[] = {
      {ANSIC, "Wed Feb  4 21:00:57 2009"},
      {UnixDate, "Wed Feb  4 21:00:57 PST 2009"},
      {RubyDate, "Wed Feb 04 21:00:57 -0800 2009"},
      {RFC822, "04 Feb 09 21:00 PST"},
      {RFC850, "Wednesday, 04-Feb-09 21:00:57 PST"},
      {RFC1123, "Wed, 04 Feb 2009 21:00:57 PST"},
      {RFC1123Z, "Wed, 04 Feb 2009 21:00:57 -0800"},
      {RFC3339, "2009-02-04T21:00:57-08:00"},
      {RFC3339Nano, "2009-02-04T21:00:57.0123456-08:00"},
      {Kitchen, "9:00PM"},
      {"3pm", "9pm"},
      {"3PM", "9PM"},
      {"06 01 02", "09 02 04"},
      {"Hi Janet, the Month is January", "Hi Janet, the Month is February"},
      {Stamp, "Feb  4 21:00:57"},
      {StampMilli, "Feb  4 21:00:57.012"},
      {StampMicro, "Feb  4 21:00:57.012345"},
      {StampNano, "Feb  4 21:00:57.012345600"},
      {DateTime, "2009-02-04 21:00:57"},
      {DateOnly, "2009-02-04"},
      {TimeOnly, "21:00:57"},
      {"Jan  2 002 __2 2", "Feb  4 035  35 4"},
      {"2006 6 06 _6 __6 ___6", "2009 6 09 _6 __6 ___6"},
      {"Jan January 1 01 _1", "Feb February 2 02 _2"},
      {"2 02 _2 __2", "4 04  4  35"},
      {"Mon Monday", "Wed Wednesday"},
      {"15 3 03 _3", "21 9 09 _9"},
      {"4 04 _4", "0 00 _0"},
      {"5 05 _5", "57 57 _57"},
      {"05.0 05.000 05,999 05.999999999", "57.0 57.012 57,012 57.0123456"},
      {"-07 -07:00 -070000 -07:00:00 Z07 Z0700 Z07:00:00",
       "-08 -08:00 -080000 -08:00:00 -08 -0800 -08:00:00"},
      {Layout, "02/04 09:00:57PM '09 -0800"},
  };
  for (const Case& c : cases) EXPECT_EQ(t.Format(c.layout), c.want) << c.layout;
  EXPECT_EQ(t.String(), "2009-02-04 21:00:57.0123456 -0800 PST");
}

TEST(TimeTest, FormatZonesAndYears) {
  // With no location argument Date builds a UTC time, which the "Z" and "UTC" expected below
  // depend on.
  const Time utc = Date(2023, 10, 5, 8, 33, 9, 0);
  EXPECT_EQ(utc.Format(RFC3339), "2023-10-05T08:33:09Z");
  EXPECT_EQ(utc.Format(RFC1123), "Thu, 05 Oct 2023 08:33:09 UTC");
  // At offset zero the "Z" forms print a bare Z, while the "-" forms still print digits with a
  // plus sign.
  EXPECT_EQ(utc.Format("Z0700 -0700"), "Z +0000");
  // A fixed zone without a name prints its offset where "MST" stands.
  const Time india = utc.In(5 * 3600 + 30 * 60, "");
  // String() prints the offset and then the zone name; with no name the offset stands in for it
  // and so appears twice. The wall clock is 08:33:09 + 5:30 = 14:03:09.
  EXPECT_EQ(india.String(), "2023-10-05 14:03:09 +0530 +0530");
  // An offset of -3601 s splits into 1 h, 0 min and 1 s after the sign is taken off, so the sign
  // appears once, in front.
  EXPECT_EQ(utc.In(-(3600 + 1), "").Format("-07:00:00 Z070000"), "-01:00:01 -010001");

  EXPECT_EQ(Date(9999, 12, 31, 23, 59, 59, 999999999).Format(RFC3339Nano),
            "9999-12-31T23:59:59.999999999Z");
  // Four digits are a minimum width for the year: 10000 prints in full, and the rows below pad 12
  // to 0012 and put the minus sign of year -1 before its padding.
  EXPECT_EQ(Date(10000, 1, 1, 0, 0, 0, 0).Format(RFC3339), "10000-01-01T00:00:00Z");
  EXPECT_EQ(Date(-1, 1, 1, 0, 0, 0, 0).Format("2006 06"), "-0001 01");
  EXPECT_EQ(Date(12, 3, 4, 0, 0, 0, 0).Format(DateOnly), "0012-03-04");
}

// RFC3339 and RFC3339Nano have a path of their own; the general layout scan, made to run by a
// trailing literal, must give the same text for any instant, fraction and zone.
TEST(TimeTest, RFC3339MatchesTheGeneralLayoutPath) {
  // The added "|" makes the layout differ from both RFC 3339 constants, so Format cannot pick its
  // dedicated path. It comes out as literal text at the end, and pop_back() removes exactly that
  // one character.
  const auto general = [](const Time& t, std::string_view layout) {
    std::string s = t.Format(std::string(layout) + "|");
    s.pop_back();
    return s;
  };
  // Includes offsets with odd seconds (-30, 59, -3601). The RFC 3339 layouts have no place for
  // offset seconds, so both paths must drop them, and choose the sign, in the same way. The list
  // has 11 entries, which the bound on k below relies on.
  const int offsets[] = {0, 3600, -3600, 5 * 3600 + 30 * 60, -(9 * 3600 + 30 * 60), -30, 59,
                         -(3600 + 1), 14 * 3600, -12 * 3600, 45 * 60};
  // The fixed seed gives the same sequence on every run, so a failure can be repeated. Plain % is
  // used on the generator's output, whose values the C++ standard fixes, unlike those of the
  // standard distributions.
  std::mt19937_64 rng(20261228);
  for (int i = 0; i < 20000; ++i) {
    // Mostly years 0 to 9999, sometimes beyond either end (the general path only).
    int64_t span = i % 10 == 0 ? int64_t{400000} * 366 * 86400 : int64_t{10000} * 366 * 86400;
    // Gives a value in [-span, span) around 1970. The smaller span reaches about 10,020 years each
    // way, so some of its instants also fall before year 0 or after 9999.
    int64_t sec = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * span)) - span;
    // Replaces the draw with an instant at most 100000 s, a little over a day, from the start of
    // year 1, so that both the year boundary and the zone shifts across it are hit often.
    if (i % 10 == 1) sec = -62135596800 + static_cast<int64_t>(rng() % 200000) - 100000;  // year 0/1
    int64_t nsec = static_cast<int64_t>(rng() % 1000000000);
    // Shapes the fraction so that each form of RFC3339Nano output turns up: none at all, a trimmed
    // one, and one with all nine digits. Rows with i % 10 == 0, the widest span, always land in
    // case 0.
    switch (i % 5) {
      case 0: nsec = 0; break;
      // Leaves whole milliseconds: 123456789 becomes 123000000, which prints as .123.
      case 1: nsec -= nsec % 1000000; break;  // trailing zeros to trim
      // A last digit of zero is bumped to 1, so nothing can be trimmed and nine digits must print.
      case 2: nsec = nsec % 10 == 0 ? nsec + 1 : nsec; break;
      default: break;
    }
    // Time::Unix gives local time, so the move to UTC is what makes k == 12, which changes nothing
    // below, a true UTC case.
    Time t = Time::Unix(sec, nsec).In(Location::UTC());
    // k runs from 0 to 12: 0 to 10 index the offsets, 11 takes the local zone and 12 stays in UTC.
    // Odd indexes get a name and even ones none; the name must not affect RFC 3339 text.
    if (int k = static_cast<int>(rng() % 13); k < 11) {
      t = t.In(offsets[k], k % 2 ? "X" : "");
    } else if (k == 11) {
      // Uses whatever zone the process runs in, since this test sets no TZ. That is fine here
      // because both texts come from the same t.
      t = t.Local();
    }
    for (std::string_view layout : {RFC3339, RFC3339Nano}) {
      // ASSERT ends the test at the first mismatch instead of reporting thousands, and the
      // streamed seconds, nanoseconds and layout identify the instant.
      ASSERT_EQ(t.Format(layout), general(t, layout)) << sec << "." << nsec << " " << layout;
    }
  }
  // Literal checks are needed as well, as the loop above would pass if both paths were wrong in
  // the same way. Here 23:05:07 less 7 h is 16:05:07 on the same leap day, and .120000000 trims to
  // .12.
  const Time t = Date(2024, 2, 29, 23, 5, 7, 120000000).In(-(7 * 3600), "");
  EXPECT_EQ(t.Format(RFC3339Nano), "2024-02-29T16:05:07.12-07:00");
  EXPECT_EQ(t.Format(RFC3339), "2024-02-29T16:05:07-07:00");
  EXPECT_EQ(Date(0, 1, 1, 0, 0, 0, 1).Format(RFC3339Nano), "0000-01-01T00:00:00.000000001Z");
}

TEST(TimeTest, CalendarFields) {
  const Time t = GoFormatTestTime();
  EXPECT_EQ(t.Year(), 2009);
  EXPECT_EQ(t.Month(), 2);
  EXPECT_EQ(t.Day(), 4);
  EXPECT_EQ(t.Hour(), 21);
  EXPECT_EQ(t.Minute(), 0);
  EXPECT_EQ(t.Second(), 57);
  EXPECT_EQ(t.Nanosecond(), 12345600);
  EXPECT_EQ(t.YearDay(), 35);
  // Weekdays count from Sunday = 0, so Wednesday is 3; months and days of the year count from 1.
  EXPECT_EQ(t.Weekday(), 3);
  EXPECT_EQ(t.ZoneOffset(), -8 * 3600);
  EXPECT_EQ(t.ZoneName(), "PST");
  // The same instant in UTC is the next day.
  EXPECT_EQ(t.UTC().Format(DateTime), "2009-02-05 05:00:57");
  EXPECT_EQ(Time::Unix(0, 0).UTC().Weekday(), 4);  // 1970-01-01 was a Thursday
  EXPECT_EQ(MonthString(2), "February");
  EXPECT_EQ(WeekdayString(0), "Sunday");
  // A month outside 1 to 12 yields a marker text holding the number, so callers get printable
  // output for bad input.
  EXPECT_EQ(MonthString(13), "%!Month(13)");
}

TEST(TimeTest, LeapYears) {
  EXPECT_EQ(Date(2024, 12, 31, 0, 0, 0, 0).YearDay(), 366);
  EXPECT_EQ(Date(2023, 12, 31, 0, 0, 0, 0).YearDay(), 365);
  EXPECT_EQ(Date(2000, 2, 29, 0, 0, 0, 0).Format(DateOnly), "2000-02-29");
  // 1900 and 2100 are not leap years: February 29 rolls over.
  EXPECT_EQ(Date(1900, 2, 29, 0, 0, 0, 0).Format(DateOnly), "1900-03-01");
  EXPECT_EQ(Date(2100, 2, 29, 0, 0, 0, 0).Format(DateOnly), "2100-03-01");

  ASSERT_TRUE(Parse(DateOnly, "2024-02-29").ok());
  // Parse is stricter than Date: the day that Date rolled over to March 1 above is an error when
  // it is read from text.
  Result<Time> bad = Parse(DateOnly, "1900-02-29");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), R"(parsing time "1900-02-29": day out of range)");
  // Day 60 is 31 + 29 in a leap year, hence February 29. In 2023 January and February have only 59
  // days, so the same number means March 1.
  EXPECT_EQ(Parse("2006 002", "2024 060")->Format(DateOnly), "2024-02-29");
  EXPECT_EQ(Parse("2006 002", "2023 060")->Format(DateOnly), "2023-03-01");
  EXPECT_EQ(Parse("2006 002", "2023 366").err().Message(),
            R"(parsing time "2023 366": day-of-year out of range)");
}

TEST(TimeTest, DateNormalises) {
  EXPECT_EQ(Date(2011, 10, 32, 0, 0, 0, 0).Format(DateOnly), "2011-11-01");
  EXPECT_EQ(Date(2011, 13, 1, 0, 0, 0, 0).Format(DateOnly), "2012-01-01");
  EXPECT_EQ(Date(2011, 1, 1, 25, 0, 0, 0).Format(DateTime), "2011-01-02 01:00:00");
  // The borrow runs through every field: one nanosecond before midnight on January 1 changes the
  // second, minute, hour, day, month and year.
  EXPECT_EQ(Date(2011, 1, 1, 0, 0, 0, -1).Format(RFC3339Nano), "2010-12-31T23:59:59.999999999Z");
  // Month 0 of 2011 is December 2010, and day 0 of that month is the day before December 1, which
  // is November 30.
  EXPECT_EQ(Date(2011, 0, 0, 0, 0, 0, 0).Format(DateOnly), "2010-11-30");
  // A date in a fixed zone is that wall time there.
  EXPECT_EQ(Date(2020, 1, 1, 0, 0, 0, 0, FixedZone("X", 3600)).UTC().Format(DateTime),
            "2019-12-31 23:00:00");
}

TEST(TimeTest, AddSubAddDate) {
  const Time t = Date(2009, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(t.AddDate(0, 0, 1).Format(DateOnly), "2009-01-02");
  EXPECT_EQ(t.AddDate(0, 1, 0).Format(DateOnly), "2009-02-01");
  EXPECT_EQ(t.AddDate(1, 0, 0).Format(DateOnly), "2010-01-01");
  // AddDate changes the fields first and normalises afterwards: October 31 plus one month is
  // "November 31", which rolls over to December 1. The result is not clamped to the end of
  // November.
  EXPECT_EQ(Date(2011, 10, 31, 0, 0, 0, 0).AddDate(0, 1, 0).Format(DateOnly), "2011-12-01");

  EXPECT_EQ(t.Add(1500 * Millisecond).Format(RFC3339Nano), "2009-01-01T00:00:01.5Z");
  EXPECT_EQ(t.Add(-Nanosecond).Format(RFC3339Nano), "2008-12-31T23:59:59.999999999Z");
  EXPECT_EQ(t.Add(90 * Minute).Sub(t), 90 * Minute);
  EXPECT_EQ(t.Sub(t.Add(Nanosecond)), -Nanosecond);
  // Differences beyond ~292 years saturate.
  EXPECT_EQ(Date(2500, 1, 1, 0, 0, 0, 0).Sub(Time()), MaxDuration);
  // The bound has to hold in both directions. A Duration of 64-bit nanoseconds spans about 292
  // years each way, and this gap is 2499 years, so without the clamp it would overflow.
  EXPECT_EQ(Time().Sub(Date(2500, 1, 1, 0, 0, 0, 0)), MinDuration);
  // Adding keeps the zone.
  EXPECT_EQ(t.In(3600, "A").Add(Hour).ZoneName(), "A");
}

TEST(TimeTest, CompareIsByInstant) {
  const Time a = Date(2020, 5, 1, 12, 0, 0, 0);
  const Time b = a.In(2 * 3600, "B");
  EXPECT_TRUE(a.Equal(b));
  // Operator == must agree with Equal() and ignore the zone, which the parse tests rely on when
  // they compare times whose locations were built differently.
  EXPECT_EQ(a, b);
  const Time later = a.Add(Nanosecond);
  EXPECT_TRUE(a.Before(later));
  EXPECT_TRUE(later.After(b));
  EXPECT_LT(a, later);
  EXPECT_EQ(a.Compare(later), -1);
  EXPECT_EQ(later.Compare(a), 1);
  EXPECT_TRUE(Time() < a);
}

TEST(TimeTest, UnixConversions) {
  const Time t = Time::Unix(1700000000, 123456789).UTC();
  EXPECT_EQ(t.Format(RFC3339Nano), "2023-11-14T22:13:20.123456789Z");
  EXPECT_EQ(t.Unix(), 1700000000);
  EXPECT_EQ(t.UnixMilli(), 1700000000123);
  EXPECT_EQ(t.UnixMicro(), 1700000000123456);
  EXPECT_EQ(t.UnixNano(), 1700000000123456789);
  EXPECT_EQ(Time::UnixMilli(1700000000123).UnixNano(), 1700000000123000000);
  // Negative inputs scale without a shift: -1 microsecond is -1000 ns, an instant before the
  // epoch.
  EXPECT_EQ(Time::UnixMicro(-1).UnixNano(), -1000);
  EXPECT_EQ(Time::UnixNano(-1).UTC().Format(RFC3339Nano), "1969-12-31T23:59:59.999999999Z");
  // Nanoseconds outside [0, 1e9) carry into the seconds.
  EXPECT_EQ(Time::Unix(1, -1).UnixNano(), 999999999);
  // 2000000001 ns carries 2 s and leaves 1 ns, so the instant is -1 + 2 = 1 s and 1 ns.
  EXPECT_EQ(Time::Unix(-1, 2000000001).UnixNano(), 1000000001);
}

TEST(TimeTest, TruncateCountsFromYearOne) {
  // The Unix epoch lies 60 s past a multiple of 7 minutes counted from
  // January 1, year 1, so Go truncates it to 23:59:00 the day before.
  const Time epoch = Time::Unix(0, 0).UTC();
  EXPECT_EQ(epoch.Truncate(7 * Minute).Format(DateTime), "1969-12-31 23:59:00");
  EXPECT_EQ(epoch.Truncate(7 * Minute).Unix(), -60);
  // The remainder is 60 s out of 420, less than half of the step, so Round goes down to the same
  // instant as Truncate.
  EXPECT_EQ(epoch.Round(7 * Minute).Unix(), -60);
  EXPECT_EQ(epoch.Truncate(Hour), epoch);

  // Go's documented examples.
  Result<Time> t = Parse("2006 Jan 02 15:04:05", "2012 Dec 07 12:15:30.918273645");
  ASSERT_TRUE(t.ok());
  struct Case {
    Duration d;
    // The same struct serves the Round table below, where this field holds the rounded text.
    const char* truncated;
  };
  const Case trunc[] = {
      {Nanosecond, "12:15:30.918273645"}, {Microsecond, "12:15:30.918273"},
      {Millisecond, "12:15:30.918"},      {Second, "12:15:30"},
      {2 * Second, "12:15:30"},           {Minute, "12:15:00"},
      {10 * Minute, "12:10:00"},
  };
  for (const Case& c : trunc) {
    EXPECT_EQ(t->Truncate(c.d).Format("15:04:05.999999999"), c.truncated) << c.d.String();
  }

  // Round on a time before year 1 (Date(0, 0, 0) is in year -1).
  const Time r = Date(0, 0, 0, 12, 15, 30, 918273645);
  // Each row goes to the nearer multiple. 30.918 s becomes 31 at one second, but 30 at two, being
  // only 0.918 s past an even multiple. At ten minutes, 12:15:30.9 lies just over halfway between
  // 12:10 and 12:20 and goes up.
  const Case round[] = {
      {Nanosecond, "12:15:30.918273645"}, {Microsecond, "12:15:30.918274"},
      {Millisecond, "12:15:30.918"},      {Second, "12:15:31"},
      {2 * Second, "12:15:30"},           {Minute, "12:16:00"},
      {10 * Minute, "12:20:00"},          {Hour, "12:00:00"},
  };
  for (const Case& c : round) {
    EXPECT_EQ(r.Round(c.d).Format("15:04:05.999999999"), c.truncated) << c.d.String();
  }

  // A day boundary is an absolute (UTC) one, whatever the time's zone.
  const Time east = Date(2020, 1, 1, 5, 0, 0, 0, FixedZone("E8", 8 * 3600));
  // 05:00 at +8 is 21:00 UTC on December 31. Truncating to 24 hours gives 00:00 UTC that day,
  // which reads 08:00 in E8, the zone the result keeps.
  EXPECT_EQ(east.Truncate(24 * Hour).Format(std::string(DateTime) + " MST"),
            "2019-12-31 08:00:00 E8");
  // A step of zero or less leaves the time unchanged, so no division by zero can arise from it.
  EXPECT_EQ(t->Truncate(Duration(0)), *t);
  EXPECT_EQ(t->Truncate(-Second), *t);
}

TEST(TimeTest, ParseRoundTripsWithZones) {
  // Pins a local zone of offset 0. If the machine's own zone were at +05:30, Parse would match it
  // and return local time with a zone name, and the String() checks below would fail.
  ScopedTZ tz("UTC0");
  const Time t = Date(2023, 10, 5, 14, 3, 9, 123456789, FixedZone("", 5 * 3600 + 30 * 60));
  for (std::string_view layout : {RFC3339, RFC3339Nano, RFC1123Z}) {
    const std::string text = t.Format(layout);
    Result<Time> back = Parse(layout, text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.err().Message();
    // Compares the text again and not the instant, because RFC3339 and RFC1123Z drop the fraction.
    // Only RFC3339Nano keeps all of t, so the full comparison with t is made for it alone further
    // down.
    EXPECT_EQ(back->Format(layout), text);
    EXPECT_EQ(back->ZoneOffset(), 19800) << text;
  }
  EXPECT_EQ(t.Format(RFC3339Nano), "2023-10-05T14:03:09.123456789+05:30");
  Result<Time> nano = Parse(RFC3339Nano, "2023-10-05T14:03:09.123456789+05:30");
  ASSERT_TRUE(nano.ok());
  EXPECT_EQ(*nano, t);
  EXPECT_EQ(nano->String(), "2023-10-05 14:03:09.123456789 +0530 +0530");

  // RFC 3339 with "Z" is UTC; fractional seconds are accepted after the
  // seconds even when the layout has none.
  Result<Time> z = Parse(RFC3339, "2023-10-05T08:33:09.5Z");
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->String(), "2023-10-05 08:33:09.5 +0000 UTC");
  EXPECT_TRUE(z->Location().IsUTC());

  // An HTTP date: GMT is not the local zone's name here, so it becomes a
  // fixed zone of offset 0 that keeps its name.
  Result<Time> http = Parse(RFC1123, "Thu, 05 Oct 2023 08:33:09 GMT");
  ASSERT_TRUE(http.ok());
  // z carries an extra half second, but Unix() counts whole seconds, so the two are equal here.
  EXPECT_EQ(http->Unix(), z->Unix());
  EXPECT_EQ(http->Format(RFC1123), "Thu, 05 Oct 2023 08:33:09 GMT");
  EXPECT_EQ(http->Format(RFC3339), "2023-10-05T08:33:09Z");

  // "UTC" as a zone name is UTC itself.
  Result<Time> utc = Parse(RFC1123, "Thu, 05 Oct 2023 08:33:09 UTC");
  ASSERT_TRUE(utc.ok());
  EXPECT_TRUE(utc->Location().IsUTC());

  // An unknown abbreviation keeps its name with offset 0 (as Go does).
  Result<Time> pst = Parse(UnixDate, "Thu Feb  4 21:00:57 PST 2010");
  ASSERT_TRUE(pst.ok());
  EXPECT_EQ(pst->String(), "2010-02-04 21:00:57 +0000 PST");

  // Without zone information a value is UTC.
  Result<Time> dt = Parse(DateTime, "2010-02-04 21:00:57");
  ASSERT_TRUE(dt.ok());
  EXPECT_EQ(dt->String(), "2010-02-04 21:00:57 +0000 UTC");
  // ... or in the given location.
  Result<Time> in = ParseInLocation(DateTime, "2010-02-04 21:00:57", FixedZone("K", 3600));
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->UTC().Format(DateTime), "2010-02-04 20:00:57");
}

TEST(TimeTest, ParseLayoutVariants) {
  ScopedTZ tz("UTC0");
  struct Case {
    std::string_view layout;
    const char* value;
    // Converting to UTC before comparing lets one column cover rows with offsets, names and no
    // zone at all.
    const char* want;  // RFC3339Nano in UTC
  };
  // Two-digit years from 69 belong to the 1900s and smaller ones to the 2000s, as the rows for 69
  // and 68 show. Fields missing from the layout default to January 1, year 0, at midnight. Digits
  // past the ninth of a fraction are cut: .0123456789 becomes .012345678. With offset +01:02:03,
  // midnight less 1:02:03 is 22:57:57 the day before.
  const Case cases[] = {
      {ANSIC, "Thu Feb  4 21:00:57 2010", "2010-02-04T21:00:57Z"},
      {ANSIC, "Thu Feb 4 21:00:57 2010", "2010-02-04T21:00:57Z"},
      {ANSIC, "Thu      Feb     4     21:00:57     2010", "2010-02-04T21:00:57Z"},
      {ANSIC, "THU FEB 4 21:00:57 2010", "2010-02-04T21:00:57Z"},
      {ANSIC, "thu feb 4 21:00:57 2010", "2010-02-04T21:00:57Z"},
      {ANSIC, "Thu Feb  4 21:00:57.012 2010", "2010-02-04T21:00:57.012Z"},
      {RubyDate, "Thu Feb 04 21:00:57 -0800 2010", "2010-02-05T05:00:57Z"},
      {RFC850, "Thursday, 04-Feb-10 21:00:57 UTC", "2010-02-04T21:00:57Z"},
      {RFC1123Z, "Thu, 04 Feb 2010 21:00:57 -0800", "2010-02-05T05:00:57Z"},
      {"2006-01-02 15:04:05-07", "2010-02-04 21:00:57-08", "2010-02-05T05:00:57Z"},
      {"Mon Jan _2 15:04:05.000 2006", "Thu Feb  4 21:00:57.012 2010", "2010-02-04T21:00:57.012Z"},
      {"Mon Jan _2 15:04:05,000000 2006", "Thu Feb  4 21:00:57,012345 2010",
       "2010-02-04T21:00:57.012345Z"},
      {"Mon Jan _2 15:04:05.999 2006", "Thu Feb  4 21:00:57.0123456789 2010",
       "2010-02-04T21:00:57.012345678Z"},
      {"Jan _2 002 2006", "Feb  4 035 2010", "2010-02-04T00:00:00Z"},
      {"3:04PM", "12:30AM", "0000-01-01T00:30:00Z"},
      {"3:04pm", "12:30pm", "0000-01-01T12:30:00Z"},
      {"03:04PM", "09:30PM", "0000-01-01T21:30:00Z"},
      {"06-01-02", "69-01-02", "1969-01-02T00:00:00Z"},
      {"06-01-02", "68-01-02", "2068-01-02T00:00:00Z"},
      {"January 2, 2006 MST", "March 3, 2021 GMT+3", "2021-03-03T00:00:00Z"},
      {"2006-01-02T15:04:05Z07:00:00", "2020-01-01T00:00:00+01:02:03", "2019-12-31T22:57:57Z"},
  };
  for (const Case& c : cases) {
    Result<Time> got = Parse(c.layout, c.value);
    ASSERT_TRUE(got.ok()) << c.value << ": " << got.err().Message();
    EXPECT_EQ(got->UTC().Format(RFC3339Nano), c.want) << c.value;
  }
  // "GMT+3" names a fixed zone three hours east; Go keeps the wall clock
  // as UTC in that case (see the UTC result above).
  Result<Time> gmt = Parse("January 2, 2006 MST", "March 3, 2021 GMT+3");
  ASSERT_TRUE(gmt.ok());
  EXPECT_EQ(gmt->ZoneName(), "GMT+3");
  EXPECT_EQ(gmt->ZoneOffset(), 3 * 3600);
}

TEST(TimeTest, ParseErrorsMatchGo) {
  ScopedTZ tz("UTC0");
  struct Case {
    std::string_view layout;
    const char* value;
    const char* want;
  };
  // There are two shapes of message. Text that does not fit an element names the whole layout, the
  // unread rest of the value and the element; a number that is out of range names only the value
  // and the field. Scanning stops at the first problem, so 24:00:60 reports the hour and not the
  // second. In the day-of-year rows, 34 is February 3, so the day conflicts, while 4 is January 4,
  // so the month does.
  const Case cases[] = {
      {DateOnly, "x", R"(parsing time "x" as "2006-01-02": cannot parse "x" as "2006")"},
      {ANSIC, "Feb  4 21:00:60 2010",
       R"(parsing time "Feb  4 21:00:60 2010" as "Mon Jan _2 15:04:05 2006": cannot parse "Feb  4 21:00:60 2010" as "Mon")"},
      {ANSIC, "Thu Feb  4 21:00:57 @2010",
       R"(parsing time "Thu Feb  4 21:00:57 @2010" as "Mon Jan _2 15:04:05 2006": cannot parse "@2010" as "2006")"},
      {ANSIC, "Thu Feb  4 21:00:60 2010", R"(parsing time "Thu Feb  4 21:00:60 2010": second out of range)"},
      {ANSIC, "Thu Feb  4 21:61:57 2010", R"(parsing time "Thu Feb  4 21:61:57 2010": minute out of range)"},
      {ANSIC, "Thu Feb  4 24:00:60 2010", R"(parsing time "Thu Feb  4 24:00:60 2010": hour out of range)"},
      {"Mon Jan _2 15:04:05.000 2006", "Thu Feb  4 23:00:59x01 2010",
       R"(parsing time "Thu Feb  4 23:00:59x01 2010" as "Mon Jan _2 15:04:05.000 2006": cannot parse "x01 2010" as ".000")"},
      {"Mon Jan _2 15:04:05.000 2006", "Thu Feb  4 23:00:59.-123 2010",
       R"(parsing time "Thu Feb  4 23:00:59.-123 2010": fractional second out of range)"},
      {StampNano, "Dec  7 11:22:01.000000",
       R"(parsing time "Dec  7 11:22:01.000000" as "Jan _2 15:04:05.000000000": cannot parse ".000000" as ".000000000")"},
      {StampNano, "Dec  7 11:22:01.0000000000", R"(parsing time "Dec  7 11:22:01.0000000000": extra text: "0")"},
      {RFC3339, "2006-01-02T15:04:05Z07:00", R"(parsing time "2006-01-02T15:04:05Z07:00": extra text: "07:00")"},
      {RFC3339, "2006-01-02T15:04_abc",
       R"(parsing time "2006-01-02T15:04_abc" as "2006-01-02T15:04:05Z07:00": cannot parse "_abc" as ":")"},
      {RFC3339, "2006-01-02T15:04:05_abc",
       R"(parsing time "2006-01-02T15:04:05_abc" as "2006-01-02T15:04:05Z07:00": cannot parse "_abc" as "Z07:00")"},
      {RFC3339, "2010-02-04T21:00:67.012345678-08:00",
       R"(parsing time "2010-02-04T21:00:67.012345678-08:00": second out of range)"},
      {RFC3339, "0000-01-01T00:00:.0+00:00",
       R"(parsing time "0000-01-01T00:00:.0+00:00" as "2006-01-02T15:04:05Z07:00": cannot parse ".0+00:00" as "05")"},
      {RFC3339, "0000-01-01T00:00:00+00:+0",
       R"(parsing time "0000-01-01T00:00:00+00:+0" as "2006-01-02T15:04:05Z07:00": cannot parse "+00:+0" as "Z07:00")"},
      {RFC3339, "2023-13-01T00:00:00Z", R"(parsing time "2023-13-01T00:00:00Z": month out of range)"},
      {RFC3339, "\"", R"(parsing time "\"" as "2006-01-02T15:04:05Z07:00": cannot parse "\"" as "2006")"},
      {"_2 Jan 06 15:04 MST", "4 --- 00 00:00 GMT",
       R"(parsing time "4 --- 00 00:00 GMT" as "_2 Jan 06 15:04 MST": cannot parse "--- 00 00:00 GMT" as "Jan")"},
      {"Jan _2 002 2006", "Feb  4 034 2006", R"(parsing time "Feb  4 034 2006": day-of-year does not match day)"},
      {"Jan _2 002 2006", "Feb  4 004 2006", R"(parsing time "Feb  4 004 2006": day-of-year does not match month)"},
      {RFC1123, "Thu, 05 Oct 2023 08:33:09 Gm",
       R"(parsing time "Thu, 05 Oct 2023 08:33:09 Gm" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "Gm" as "MST")"},
  };
  for (const Case& c : cases) {
    Result<Time> got = Parse(c.layout, c.value);
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_EQ(got.err().Message(), c.want);
    const ParseError* pe = As<ParseError>(got.err());
    // Has to be an ASSERT, since the next line dereferences pe. The typed error lets callers read
    // the rejected value without taking the message apart.
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->value, c.value);
  }
}

TEST(TimeTest, LocalZoneFollowsTZ) {
  ScopedTZ tz(kEastern);
  // Go's time.Unix gives local time.
  const Time t = Time::Unix(1700000000, 0);
  EXPECT_TRUE(t.Location().IsLocal());
  // The instant is 22:13:20 UTC; five hours less gives 17:13:20 EST.
  EXPECT_EQ(t.String(), "2023-11-14 17:13:20 -0500 EST");
  EXPECT_EQ(t.UTC().Local().ZoneName(), "EST");
  // This instant is 04:26:40 UTC on July 22, when daylight time applies, so the offset is four
  // hours and not five.
  EXPECT_EQ(Time::Unix(1690000000, 0).Format("15:04 MST -07:00"), "00:26 EDT -04:00");

  // Adding across the spring-forward change moves to the new offset.
  const Time before = Date(2023, 3, 12, 1, 30, 0, 0, Location::Local());
  EXPECT_EQ(before.Format("15:04 MST"), "01:30 EST");
  // 01:30 EST is 06:30 UTC. An hour later, 07:30 UTC is past the change and reads 03:30 EDT: Add
  // moves the instant, and the wall clock jumps two hours.
  EXPECT_EQ(before.Add(Hour).Format("15:04 MST"), "03:30 EDT");
  // A skipped wall time resolves as Go resolves it.
  EXPECT_EQ(Date(2023, 3, 12, 2, 30, 0, 0, Location::Local()).Format("15:04 MST"), "01:30 EST");

  // Now() is local.
  const std::string zone = Now().ZoneName();
  // Either name is right, depending on the season in which the test runs.
  EXPECT_TRUE(zone == "EST" || zone == "EDT") << zone;
}

// A change of zone is seen at once by times in a quarter hour already looked up in the old one,
// and going back to the old zone gives its answers again.
TEST(TimeTest, LocalZoneChangeIsSeenAtOnce) {
  // At 22:13:20 UTC, this second and the four after it fall in the same quarter hour, so the
  // lookups below all land on the one that was already resolved under another zone.
  const int64_t sec = 1700000000;
  {
    ScopedTZ utc("UTC0");
    EXPECT_EQ(Time::Unix(sec, 0).ZoneOffset(), 0);
    {
      // The nested scope saves "UTC0" as its old value, and its end puts that back, giving the
      // second zone change this test needs.
      ScopedTZ eastern(kEastern);
      EXPECT_EQ(Time::Unix(sec + 1, 0).ZoneOffset(), -5 * 3600);
      EXPECT_EQ(Time::Unix(sec + 2, 0).ZoneName(), "EST");
      EXPECT_NE(Now().ZoneOffset(), 0);
    }
    EXPECT_EQ(Time::Unix(sec + 3, 0).ZoneOffset(), 0);
    EXPECT_EQ(Time::Unix(sec + 4, 0).ZoneName(), "UTC");
  }
}

TEST(TimeTest, ParseUsesLocalZoneWhenItMatches) {
  ScopedTZ tz(kEastern);
  // A numeric offset that the local zone has at that instant gives local time.
  Result<Time> t = Parse(RFC3339, "2023-11-14T17:13:20-05:00");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->Location().IsLocal());
  EXPECT_EQ(t->ZoneName(), "EST");
  // The zone attached must not alter the instant: 17:13:20 plus five hours is again 22:13:20 UTC.
  EXPECT_EQ(t->Unix(), 1700000000);
  // Another offset gives a fixed zone without a name.
  Result<Time> other = Parse(RFC3339, "2023-11-14T17:13:20-04:00");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->Location().IsLocal());
  EXPECT_EQ(other->String(), "2023-11-14 17:13:20 -0400 -0400");

  // A zone name of the local zone gives its offset.
  Result<Time> named = Parse(RFC1123, "Tue, 14 Nov 2023 17:13:20 EST");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->Unix(), 1700000000);
  Result<Time> summer = Parse(RFC1123, "Mon, 10 Jul 2023 12:00:00 EDT");
  ASSERT_TRUE(summer.ok());
  EXPECT_EQ(summer->UTC().Format(DateTime), "2023-07-10 16:00:00");
  // "EST" in July is not in effect then; Go still takes its offset.
  Result<Time> off_season = Parse(RFC1123, "Mon, 10 Jul 2023 12:00:00 EST");
  ASSERT_TRUE(off_season.ok());
  // Noon plus the five hours of EST gives 17:00 UTC, one hour later than the EDT value above,
  // although the local offset in July is four hours.
  EXPECT_EQ(off_season->UTC().Format(DateTime), "2023-07-10 17:00:00");
}

TEST(TimeTest, SinceAndMono) {
  // The hour is subtracted from a reading taken before Since() reads the clock, so the elapsed
  // time is at least an hour provided the clock is not set back in between.
  const Time past = Now().Add(-Hour);
  EXPECT_GE(Since(past), Hour);
  EXPECT_LE(Until(past), -Hour);
  const MonoTime start = MonoNow();
  // Zero is allowed because two readings close together can return the same tick.
  EXPECT_GE(MonoSince(start), Duration(0));
}

}  // namespace
}  // namespace base
