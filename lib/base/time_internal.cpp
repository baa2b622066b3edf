/*
 * Supplies the stateless pieces that layout-driven time formatting and parsing are built on: name
 * tables, quoting, overflow-checked digit scanning, a layout scanner and day-number calendar
 * arithmetic. NextStdChunk cuts a layout into literal text, one element and a suffix; the caller
 * handles the first two and passes the suffix back until the element is kStdNone. The views in a
 * Chunk point into the layout, so that text must outlive them. DaysFromCivil and CivilFromDays
 * undo each other, both working in years that start in March.
 */
#include "lib/base/time_internal.h"

namespace base::time_internal {

// The order matters in both directions: formatting indexes by month - 1, and parsing turns the
// index of the matching name back into a month.
const char* const kLongMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
const char* const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The thirteenth entry lets DaysIn subtract neighbours for December too: 365 - 334 = 31.
const int kDaysBefore[13] = {0,   31,  59,  90,  120, 151, 181,
                             212, 243, 273, 304, 334, 365};

std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  // Iterating as unsigned char keeps bytes from 0x80 up positive, which both the comparison and
  // the kHex index rely on. Escaping goes byte by byte, so a two-byte UTF-8 character becomes two
  // \x groups.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

// Finding no digits is not a failure: *x becomes 0 and *rest is all of s, which callers can detect
// by comparing lengths. On overflow neither output is written.
bool LeadingInt(std::string_view s, uint64_t* x, std::string_view* rest) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t v = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Checking before the multiplication keeps v * 10 + 9 at or below 2^63 + 1, which fits in
    // uint64_t, so the check after it sees the true value.
    if (v > kLimit / 10) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > kLimit) return false;
  }
  *x = v;
  *rest = s.substr(i);
  return true;
}

bool Atoi(std::string_view s, int64_t* x) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t q = 0;
  std::string_view rest;
  if (!LeadingInt(s, &q, &rest) || !rest.empty()) return false;
  int64_t v = static_cast<int64_t>(q);
  *x = neg ? static_cast<int64_t>(0 - q) : v;
  return true;
}

namespace {

bool StartsWithLowerCase(std::string_view s) {
  return !s.empty() && s[0] >= 'a' && s[0] <= 'z';
}

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Requires start + len to be within the layout, as substr throws past the end. The fraction fields
// keep their defaults.
Chunk Make(std::string_view layout, size_t start, size_t len, Std std) {
  Chunk c;
  c.prefix = layout.substr(0, start);
  c.std = std;
  c.std_text = layout.substr(start, len);
  c.suffix = layout.substr(start + len);
  return c;
}

// substr clips at the end, so a word cut short compares unequal. i may equal the layout's size, as
// happens after a final '-', but must not exceed it.
bool At(std::string_view layout, size_t i, std::string_view word) {
  return layout.substr(i, word.size()) == word;
}

// The numeric zone elements after a leading '-' or 'Z', longest first.
struct ZoneForm {
  std::string_view text;
  Std num;
  Std iso;
};
// The first match wins: with "07" ahead of "0700", the layout "-0700" would scan as a short zone
// followed by a literal "00".
constexpr ZoneForm kZoneForms[] = {
    {"070000", kStdNumSecondsTz, kStdISO8601SecondsTZ},
    {"07:00:00", kStdNumColonSecondsTZ, kStdISO8601ColonSecondsTZ},
    {"0700", kStdNumTZ, kStdISO8601TZ},
    {"07:00", kStdNumColonTZ, kStdISO8601ColonTZ},
    {"07", kStdNumShortTZ, kStdISO8601ShortTZ},
};

}  // namespace

Chunk NextStdChunk(std::string_view layout) {
  // Indexed by the digit after the '0', less one: "03" picks entry 2, kStdZeroHour12.
  static constexpr Std kStd0x[6] = {kStdZeroMonth,  kStdZeroDay,    kStdZeroHour12,
                                    kStdZeroMinute, kStdZeroSecond, kStdYear};
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':  // January, Jan
        if (At(layout, i, "Jan")) {
          if (At(layout, i, "January")) return Make(layout, i, 7, kStdLongMonth);
          // A following lower-case letter means an ordinary word, so "Janet" stays literal, as
          // does "Month" in the next case.
          if (!StartsWithLowerCase(layout.substr(i + 3))) return Make(layout, i, 3, kStdMonth);
        }
        break;
      case 'M':  // Monday, Mon, MST
        if (At(layout, i, "Mon")) {
          if (At(layout, i, "Monday")) return Make(layout, i, 6, kStdLongWeekDay);
          if (!StartsWithLowerCase(layout.substr(i + 3))) return Make(layout, i, 3, kStdWeekDay);
        }
        if (At(layout, i, "MST")) return Make(layout, i, 3, kStdTZ);
        break;
      case '0':  // 01, 02, 03, 04, 05, 06, 002
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          return Make(layout, i, 2, kStd0x[layout[i + 1] - '1']);
        }
        if (At(layout, i, "002")) return Make(layout, i, 3, kStdZeroYearDay);
        break;
      case '1':  // 15, 1
        // The longer "15" has to be tried first, or it would scan as a month followed by a literal
        // 5.
        if (i + 1 < layout.size() && layout[i + 1] == '5') return Make(layout, i, 2, kStdHour);
        return Make(layout, i, 1, kStdNumMonth);
      case '2':  // 2006, 2
        if (At(layout, i, "2006")) return Make(layout, i, 4, kStdLongYear);
        return Make(layout, i, 1, kStdDay);
      case '_':  // _2, _2006, __2
        if (i + 1 < layout.size() && layout[i + 1] == '2') {
          // "_2006" is a literal '_' followed by the long year.
          if (At(layout, i + 1, "2006")) return Make(layout, i + 1, 4, kStdLongYear);
          return Make(layout, i, 2, kStdUnderDay);
        }
        if (At(layout, i, "__2")) return Make(layout, i, 3, kStdUnderYearDay);
        break;
      case '3':
        return Make(layout, i, 1, kStdHour12);
      case '4':
        return Make(layout, i, 1, kStdMinute);
      case '5':
        return Make(layout, i, 1, kStdSecond);
      case 'P':  // PM
        if (i + 1 < layout.size() && layout[i + 1] == 'M') return Make(layout, i, 2, kStdPM);
        break;
      case 'p':  // pm
        if (i + 1 < layout.size() && layout[i + 1] == 'm') return Make(layout, i, 2, kStdpm);
        break;
      case '-':  // -070000, -07:00:00, -0700, -07:00, -07
      case 'Z':  // Z070000, Z07:00:00, Z0700, Z07:00, Z07
        for (const ZoneForm& f : kZoneForms) {
          if (At(layout, i + 1, f.text)) {
            return Make(layout, i, 1 + f.text.size(), layout[i] == '-' ? f.num : f.iso);
          }
        }
        break;
      case '.':  // .000, .999, ,000, ,999: repeated digits for fractional seconds
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          // Finds the end of the run: ".000" gives three digits. In ".001" the run stops at
          // another digit, so the '.' stays literal and scanning resumes after it.
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // The digits must end here to be a fractional second.
          if (!IsDigitAt(layout, j)) {
            Chunk c = Make(layout, i, j - i, ch == '0' ? kStdFracSecond0 : kStdFracSecond9);
            c.frac_digits = static_cast<int>(j - (i + 1));
            c.frac_sep = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // Nothing recognised: the whole layout is literal text, and the suffix stays empty.
  Chunk none;
  none.prefix = layout;
  return none;
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12, since it indexes kDaysBefore directly.
int DaysIn(int month, int64_t year) {
  if (month == 2 && IsLeap(year)) return 29;
  return kDaysBefore[month] - kDaysBefore[month - 1];
}

// Howard Hinnant's civil-date algorithms, shifted to count from 0001-01-01.
namespace {
constexpr int64_t kDays0001To1970 = 719162;
}

// Starting the year in March puts the leap day last, so month lengths follow one formula. For
// 0001-01-01: y = 0, mp = 10, doy = 306, and 306 - 719468 + 719162 = 0.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  // Shifting negative years makes the truncating division round down: y = -1 gives era -1 and yoe
  // 399, keeping yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = month > 2 ? month - 3 : month + 9;
  int64_t doy = (153 * mp + 2) / 5;  // first of the month
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days1970 = era * 146097 + doe - 719468;
  return days1970 + kDays0001To1970 + (day - 1);
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  int64_t z = days - kDays0001To1970 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out leap days so that the last day of a leap year does not spill over:
  // doe 1460 gives 1459 / 365 = 3, where a plain division would give 4.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula above: doy 306 gives mp = 10, which is January, and day 306 - 306 +
  // 1 = 1. January and February then belong to the next calendar year.
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = y + (*month <= 2 ? 1 : 0);
}

}  // namespace base::time_internal
