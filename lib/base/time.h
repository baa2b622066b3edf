// Time: an instant with a zone, with Go's time.Time semantics (zero time at
// January 1, year 1 UTC; Go layouts for Format and Parse). Location: UTC, the
// host's local zone or a fixed offset. Both are plain values; share freely.
#pragma once

#include <ctime>

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace base {

// A time zone as Go's *time.Location: UTC, the host's local zone (rules from
// TZ or /etc/localtime, read through localtime_r) or a fixed offset.
class Location {
 public:
  Location() = default;  // UTC
  static Location UTC() { return Location(); }
  static Location Local();
  // Go's time.FixedZone: always `offset` seconds east of UTC, named `name`.
  static Location Fixed(std::string name, int offset);

  // Go's Location.String(): "UTC", "Local" or the fixed zone's name.
  std::string String() const;
  bool IsUTC() const { return kind_ == Kind::kUTC; }
  bool IsLocal() const { return kind_ == Kind::kLocal; }

  // The zone abbreviation and offset (seconds east of UTC) in effect at the
  // given Unix second.
  void Lookup(int64_t unix_sec, std::string* name, int* offset) const;

  friend bool operator==(const Location&, const Location&) = default;

 private:
  friend class Time;
  enum class Kind : uint8_t { kUTC, kLocal, kFixed };
  Kind kind_ = Kind::kUTC;
  int offset_ = 0;
  std::string name_;
};

// Go's time.FixedZone.
inline Location FixedZone(std::string name, int offset) {
  return Location::Fixed(std::move(name), offset);
}

// Month and weekday names as Go's Month.String() and Weekday.String() give
// them ("January", "Sunday"); out-of-range values give "%!Month(13)" forms.
std::string MonthString(int month);
std::string WeekdayString(int weekday);

class Time {
 public:
  // Go's zero time: January 1, year 1, 00:00:00 UTC.
  Time() = default;

  // Go's time.Unix / UnixMilli / UnixMicro: the instant in the local zone.
  // nsec outside [0, 1e9) is carried into sec.
  static Time Unix(int64_t sec, int64_t nsec);
  static Time UnixMilli(int64_t msec);
  static Time UnixMicro(int64_t usec);
  static Time UnixNano(int64_t nsec) { return Unix(0, nsec); }

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  // Seconds / milliseconds / ... since 1970-01-01 UTC. Like Go, the wider
  // units wrap when the instant lies outside what an int64 can count.
  int64_t Unix() const;
  int64_t UnixMilli() const;
  int64_t UnixMicro() const;
  int64_t UnixNano() const;
  int Nanosecond() const { return nsec_; }

  // Calendar fields in the time's own zone.
  int Year() const;
  int Month() const;  // 1..12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int YearDay() const;  // 1..366
  int Weekday() const;  // 0 = Sunday

  Time UTC() const;
  Time Local() const;
  Time In(const ::base::Location& loc) const;
  // In a fixed zone `offset` seconds east of UTC named `name`.
  Time In(int offset, std::string name) const;
  ::base::Location Location() const;
  int ZoneOffset() const { return offset_; }
  const std::string& ZoneName() const { return zone_; }

  // Saturates at the representable range instead of wrapping.
  Time Add(Duration d) const;
  // t - u, saturated to [MinDuration, MaxDuration].
  Duration Sub(const Time& u) const;
  // Go's AddDate: adds calendar years, months and days, normalising as Date.
  Time AddDate(int years, int months, int days) const;
  // Go's Truncate and Round: to multiples of d counted from the zero time
  // (January 1, year 1 UTC), not from the Unix epoch. d <= 0 returns t.
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;

  bool Before(const Time& u) const { return Compare(u) < 0; }
  bool After(const Time& u) const { return Compare(u) > 0; }
  bool Equal(const Time& u) const { return Compare(u) == 0; }
  // -1, 0 or +1 as Go's Time.Compare.
  int Compare(const Time& u) const;

  // Go's Format with a layout of reference-time elements (2006 01 Jan 02 15
  // 04 05 .000 .999 PM Mon MST -0700 Z07:00 ...).
  std::string Format(std::string_view layout) const;
  // "2006-01-02 15:04:05.999999999 -0700 MST" (Go prints no monotonic part
  // here since the wall instant is all a Time holds).
  std::string String() const;

  // Comparison is by instant (Go's Equal/Before), whatever the zones.
  friend bool operator==(const Time& a, const Time& b) { return a.Equal(b); }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    return a.Compare(b) <=> 0;
  }

 private:
  friend Time Date(int, int, int, int, int, int, int, const ::base::Location&);
  // Builds a time from seconds since 0001-01-01 UTC in loc.
  static Time FromInternal(int64_t sec, int32_t nsec, const ::base::Location& loc);
  void SetLocation(const ::base::Location& loc);
  // The calendar fields in the time's own zone.
  struct Fields {
    int64_t year;
    int month, day, hour, min, sec, yday, weekday;
  };
  Fields Split() const;

  int64_t sec_ = 0;    // seconds since 0001-01-01 00:00:00 UTC
  int32_t nsec_ = 0;   // [0, 1e9)
  int32_t offset_ = 0; // zone offset in effect, seconds east of UTC
  ::base::Location::Kind kind_ = ::base::Location::Kind::kUTC;
  std::string zone_ = "UTC";  // zone abbreviation in effect
};

// Go's time.Date: fields outside their usual ranges are normalised (October
// 32 is November 1). In zones with transitions a skipped or repeated wall
// time resolves as Go does.
Time Date(int year, int month, int day, int hour, int min, int sec, int nsec,
          const Location& loc = Location::UTC());

// Go's reference layouts.
inline constexpr std::string_view Layout = "01/02 03:04:05PM '06 -0700";
inline constexpr std::string_view ANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view UnixDate = "Mon Jan _2 15:04:05 MST 2006";
inline constexpr std::string_view RubyDate = "Mon Jan 02 15:04:05 -0700 2006";
inline constexpr std::string_view RFC822 = "02 Jan 06 15:04 MST";
inline constexpr std::string_view RFC822Z = "02 Jan 06 15:04 -0700";
inline constexpr std::string_view RFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view RFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view RFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view RFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view RFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view Kitchen = "3:04PM";
inline constexpr std::string_view Stamp = "Jan _2 15:04:05";
inline constexpr std::string_view StampMilli = "Jan _2 15:04:05.000";
inline constexpr std::string_view StampMicro = "Jan _2 15:04:05.000000";
inline constexpr std::string_view StampNano = "Jan _2 15:04:05.000000000";
inline constexpr std::string_view DateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view DateOnly = "2006-01-02";
inline constexpr std::string_view TimeOnly = "15:04:05";

// Go's *time.ParseError. Message() is Go's text:
//   parsing time "x" as "2006-01-02": cannot parse "x" as "2006"
//   parsing time "2006-13-01": month out of range
class ParseError : public ErrorObject {
 public:
  ParseError(std::string layout, std::string value, std::string layout_elem,
             std::string value_elem, std::string detail)
      : layout(std::move(layout)), value(std::move(value)), layout_elem(std::move(layout_elem)),
        value_elem(std::move(value_elem)), detail(std::move(detail)) {}
  std::string Message() const override;

  std::string layout;
  std::string value;
  std::string layout_elem;
  std::string value_elem;
  std::string detail;  // Go's Message field: ": month out of range", or empty
};

// Go's time.Parse: a value without zone information is UTC; a numeric offset
// or zone name that matches the local zone at that instant gives a local
// time, any other offset a fixed zone (an unknown name a zone of offset 0).
Result<Time> Parse(std::string_view layout, std::string_view value);
// Go's time.ParseInLocation: like Parse, but a value without zone
// information is read in loc, and zone names are matched against loc.
Result<Time> ParseInLocation(std::string_view layout, std::string_view value,
                             const Location& loc);

// The current wall-clock time in the local zone.
Time Now();

// localtime_r with the zone rules loaded once first, so that threads never
// race on the C library's lazy zone set-up. False when the time is out of range.
bool LocalTm(int64_t unix_sec, struct tm* out);
// Now().Sub(t) and t.Sub(Now()). Wall-clock based: measure intervals with
// MonoNow/MonoSince.
Duration Since(const Time& t);
Duration Until(const Time& t);
// Blocks the calling thread for d (returns at once when d <= 0).
void Sleep(Duration d);

// Monotonic readings for measuring intervals.
using MonoTime = std::chrono::steady_clock::time_point;
inline MonoTime MonoNow() { return std::chrono::steady_clock::now(); }
inline Duration MonoSince(MonoTime start) { return Duration(MonoNow() - start); }

}  // namespace base
