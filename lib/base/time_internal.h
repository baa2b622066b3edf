// Helpers shared by the duration and time sources (not part of the public API):
// Go's time-package quoting, digit scanning and the layout chunk scanner.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {
class Location;
}

namespace base::time_internal {

// Go's time.quote: double quotes around s, '"' and '\' escaped, bytes below
// 0x20 or above 0x7f written as \xNN.
std::string Quote(std::string_view s);

// Consumes the leading [0-9]* of s into *x. Returns false on overflow of
// 1<<63 (as Go's leadingInt does); *rest receives the unconsumed text.
bool LeadingInt(std::string_view s, uint64_t* x, std::string_view* rest);

// Go's time.atoi: optional sign, then digits only; false when anything else.
bool Atoi(std::string_view s, int64_t* x);

// The layout elements Go recognises ("std" chunks).
enum Std : int {
  kStdNone = 0,
  kStdLongMonth,             // "January"
  kStdMonth,                 // "Jan"
  kStdNumMonth,              // "1"
  kStdZeroMonth,             // "01"
  kStdLongWeekDay,           // "Monday"
  kStdWeekDay,               // "Mon"
  kStdDay,                   // "2"
  kStdUnderDay,              // "_2"
  kStdZeroDay,               // "02"
  kStdUnderYearDay,          // "__2"
  kStdZeroYearDay,           // "002"
  kStdHour,                  // "15"
  kStdHour12,                // "3"
  kStdZeroHour12,            // "03"
  kStdMinute,                // "4"
  kStdZeroMinute,            // "04"
  kStdSecond,                // "5"
  kStdZeroSecond,            // "05"
  kStdLongYear,              // "2006"
  kStdYear,                  // "06"
  kStdPM,                    // "PM"
  kStdpm,                    // "pm"
  kStdTZ,                    // "MST"
  kStdISO8601TZ,             // "Z0700"
  kStdISO8601SecondsTZ,      // "Z070000"
  kStdISO8601ShortTZ,        // "Z07"
  kStdISO8601ColonTZ,        // "Z07:00"
  kStdISO8601ColonSecondsTZ, // "Z07:00:00"
  kStdNumTZ,                 // "-0700"
  kStdNumSecondsTz,          // "-070000"
  kStdNumShortTZ,            // "-07"
  kStdNumColonTZ,            // "-07:00"
  kStdNumColonSecondsTZ,     // "-07:00:00"
  kStdFracSecond0,           // ".0", ".00", ... (or ','), fixed digits
  kStdFracSecond9,           // ".9", ".99", ... (or ','), trailing zeros dropped
};

// One scanned layout element: the literal text before it, the element and
// (for fractional seconds) its digit count and separator.
struct Chunk {
  std::string_view prefix;
  Std std = kStdNone;
  std::string_view std_text;  // the element's own text in the layout
  std::string_view suffix;
  int frac_digits = 0;
  char frac_sep = '.';
};

// Go's nextStdChunk: finds the first layout element in layout.
Chunk NextStdChunk(std::string_view layout);

extern const char* const kLongMonthNames[12];
extern const char* const kShortMonthNames[12];
extern const char* const kLongDayNames[7];
extern const char* const kShortDayNames[7];

// Calendar arithmetic over days counted from 0001-01-01 (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);
bool IsLeap(int64_t year);
int DaysIn(int month, int64_t year);
// Days before the first of each month in a common year; index 12 is 365.
extern const int kDaysBefore[13];

// Go's Location.lookupName: the offset of a zone called `name` in loc,
// preferring one in effect at the given Unix second. False when loc has no
// zone of that name.
bool LookupZoneName(const Location& loc, std::string_view name, int64_t unix, int* offset);

// Seconds from 0001-01-01 to 1970-01-01.
inline constexpr int64_t kUnixToInternal = 62135596800LL;
inline constexpr int64_t kSecondsPerDay = 86400;

}  // namespace base::time_internal
