// Time::Format: Go's layout-driven formatting.
#include "lib/base/time.h"
#include "lib/base/time_internal.h"

namespace base {

namespace ti = time_internal;

namespace {

// Go's appendInt: x in decimal, zero-padded to width digits, '-' first when
// negative.
void AppendPadded(std::string& b, int64_t x, int width) {
  // Working on the unsigned magnitude lets the most negative int64_t be negated without overflow:
  // 0 - u wraps to exactly 2^63.
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    u = 0 - u;
  }
  char digits[24];
  int n = 0;
  // A do-while, so that 0 still yields one digit. Digits are collected lowest first and appended
  // in reverse.
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  // The width counts digits only, not the sign, and never truncates: -5 at width 4 gives "-0005",
  // 12345 gives "12345".
  for (int pad = width - n; pad > 0; --pad) b += '0';
  while (n > 0) b += digits[--n];
}

// Writes all nine digits and then cuts back to the layout's count, so the fraction is truncated,
// not rounded: 129999999 ns under ".00" gives ".12". A layout with more than nine digits still
// gets nine.
void AppendNano(std::string& b, int nanosec, const ti::Chunk& c) {
  bool trim = c.std == ti::kStdFracSecond9;
  int n = c.frac_digits;
  // Returning before the separator is written keeps a whole second free of a dangling '.'; the
  // fixed-digit form goes on and prints its zeros.
  if (trim && (n == 0 || nanosec == 0)) return;
  size_t start = b.size();
  b += c.frac_sep;
  AppendPadded(b, nanosec, 9);
  if (n < 9) b.resize(b.size() - 9 + n);
  if (trim) {
    while (b.size() > start && b.back() == '0') b.pop_back();
    // The kept digits can all be zero although nanosec is not: 1000 ns under ".999" leaves ".000",
    // which shrinks to the separator alone, and that goes too.
    if (b.size() > start && b.back() == c.frac_sep) b.pop_back();
  }
}

bool IsISO(ti::Std s) {
  return s == ti::kStdISO8601TZ || s == ti::kStdISO8601ColonTZ || s == ti::kStdISO8601SecondsTZ ||
         s == ti::kStdISO8601ShortTZ || s == ti::kStdISO8601ColonSecondsTZ;
}

void AppendNumericZone(std::string& b, int offset, ti::Std s) {
  // The Z forms print "Z" for UTC (ISO 8601).
  if (offset == 0 && IsISO(s)) {
    b += 'Z';
    return;
  }
  // Hours and minutes both come from the whole-minute count: offset -12600 gives -210, printed as
  // "-", "03", "30". Seconds are taken separately from absoffset, so 3661 in the colon-seconds
  // form prints "+01:01:01".
  int zone = offset / 60;  // minutes
  int absoffset = offset;
  if (zone < 0) {
    b += '-';
    zone = -zone;
    absoffset = -absoffset;
  } else {
    b += '+';
  }
  AppendPadded(b, zone / 60, 2);
  bool colon = s == ti::kStdISO8601ColonTZ || s == ti::kStdNumColonTZ ||
               s == ti::kStdISO8601ColonSecondsTZ || s == ti::kStdNumColonSecondsTZ;
  if (colon) b += ':';
  if (s != ti::kStdNumShortTZ && s != ti::kStdISO8601ShortTZ) AppendPadded(b, zone % 60, 2);
  bool seconds = s == ti::kStdISO8601SecondsTZ || s == ti::kStdNumSecondsTz ||
                 s == ti::kStdNumColonSecondsTZ || s == ti::kStdISO8601ColonSecondsTZ;
  if (seconds) {
    if (s == ti::kStdNumColonSecondsTZ || s == ti::kStdISO8601ColonSecondsTZ) b += ':';
    AppendPadded(b, absoffset % 60, 2);
  }
}

// v (0..99) as two digits at p.
void Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// RFC3339 and RFC3339Nano, the layouts of stored times and object metadata, without a scan of
// the layout; the same text as the general path for years 0 to 9999.
std::string FormatRFC3339(int year, int month, int day, int hour, int min, int sec, int nsec,
                          int offset, bool nano) {
  // The longest text built here is 29 characters: 19 for date and time, a '.', and nine digits.
  // The zone is appended to the string later.
  char buf[32];
  Put2(buf, year / 100);
  Put2(buf + 2, year % 100);
  buf[4] = '-';
  Put2(buf + 5, month);
  buf[7] = '-';
  Put2(buf + 8, day);
  buf[10] = 'T';
  Put2(buf + 11, hour);
  buf[13] = ':';
  Put2(buf + 14, min);
  buf[16] = ':';
  Put2(buf + 17, sec);
  size_t n = 19;
  if (nano && nsec != 0) {
    buf[n++] = '.';
    // Filling from the right keeps leading zeros: 5000000 ns becomes "005000000", which the loop
    // below shortens to "005".
    for (int i = 8, v = nsec; i >= 0; --i, v /= 10) buf[n + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
    n += 9;
    while (buf[n - 1] == '0') --n;  // nsec != 0: a non-zero digit stops it
  }
  std::string b;
  b.reserve(n + 6);
  b.append(buf, n);
  AppendNumericZone(b, offset, ti::kStdISO8601ColonTZ);
  return b;
}

}  // namespace

// Splits the time into fields once, then alternates between copying literal text and printing one
// element, each round continuing with the suffix that NextStdChunk returned.
std::string Time::Format(std::string_view layout) const {
  const Fields f = Split();
  const bool nano = layout == RFC3339Nano;
  // Put2 can only write two-digit halves of a four-digit year, so other years take the general
  // path, which prints a sign or extra digits.
  if ((nano || layout == RFC3339) && f.year >= 0 && f.year <= 9999) {
    return FormatRFC3339(static_cast<int>(f.year), f.month, f.day, f.hour, f.min, f.sec, nsec_,
                         offset_, nano);
  }
  std::string b;
  b.reserve(layout.size() + 10);
  while (!layout.empty()) {
    ti::Chunk c = ti::NextStdChunk(layout);
    b.append(c.prefix);
    // With no element left the prefix is the whole remaining layout, and it has just been
    // appended.
    if (c.std == ti::kStdNone) break;
    layout = c.suffix;
    switch (c.std) {
      case ti::kStdYear: {
        // The sign is dropped first because % on a negative year would give a negative remainder:
        // year -44 prints "44".
        int64_t y = f.year < 0 ? -f.year : f.year;
        AppendPadded(b, y % 100, 2);
        break;
      }
      case ti::kStdLongYear:
        AppendPadded(b, f.year, 4);
        break;
      case ti::kStdMonth:
        // Months count from 1 and weekdays from 0 (Sunday), so only the month index is shifted.
        b += ti::kShortMonthNames[f.month - 1];
        break;
      case ti::kStdLongMonth:
        b += ti::kLongMonthNames[f.month - 1];
        break;
      case ti::kStdNumMonth:
        AppendPadded(b, f.month, 0);
        break;
      case ti::kStdZeroMonth:
        AppendPadded(b, f.month, 2);
        break;
      case ti::kStdWeekDay:
        b += ti::kShortDayNames[f.weekday];
        break;
      case ti::kStdLongWeekDay:
        b += ti::kLongDayNames[f.weekday];
        break;
      case ti::kStdDay:
        AppendPadded(b, f.day, 0);
        break;
      case ti::kStdUnderDay:
        // AppendPadded pads with zeros only, so space padding is done by hand, here and for the
        // year-day below.
        if (f.day < 10) b += ' ';
        AppendPadded(b, f.day, 0);
        break;
      case ti::kStdZeroDay:
        AppendPadded(b, f.day, 2);
        break;
      case ti::kStdUnderYearDay:
        if (f.yday < 100) {
          b += ' ';
          if (f.yday < 10) b += ' ';
        }
        AppendPadded(b, f.yday, 0);
        break;
      case ti::kStdZeroYearDay:
        AppendPadded(b, f.yday, 3);
        break;
      case ti::kStdHour:
        AppendPadded(b, f.hour, 2);
        break;
      case ti::kStdHour12:
      case ti::kStdZeroHour12: {
        // Hours 0 and 12 both print as 12, and 13 prints as 1.
        int hr = f.hour % 12;
        if (hr == 0) hr = 12;
        AppendPadded(b, hr, c.std == ti::kStdZeroHour12 ? 2 : 0);
        break;
      }
      case ti::kStdMinute:
        AppendPadded(b, f.min, 0);
        break;
      case ti::kStdZeroMinute:
        AppendPadded(b, f.min, 2);
        break;
      case ti::kStdSecond:
        AppendPadded(b, f.sec, 0);
        break;
      case ti::kStdZeroSecond:
        AppendPadded(b, f.sec, 2);
        break;
      case ti::kStdPM:
        b += f.hour >= 12 ? "PM" : "AM";
        break;
      case ti::kStdpm:
        b += f.hour >= 12 ? "pm" : "am";
        break;
      case ti::kStdTZ:
        if (!zone_.empty()) {
          b += zone_;
        } else {
          // No zone name known: print the offset as -0700.
          int zone = offset_ / 60;
          if (zone < 0) {
            b += '-';
            zone = -zone;
          } else {
            b += '+';
          }
          AppendPadded(b, zone / 60, 2);
          AppendPadded(b, zone % 60, 2);
        }
        break;
      case ti::kStdFracSecond0:
      case ti::kStdFracSecond9:
        AppendNano(b, nsec_, c);
        break;
      default:  // the numeric and ISO 8601 zone forms
        AppendNumericZone(b, offset_, c.std);
        break;
    }
  }
  return b;
}

}  // namespace base
