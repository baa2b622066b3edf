// Parse and ParseInLocation: Go's layout-driven time parser and its errors.
#include "lib/base/time.h"
#include "lib/base/time_internal.h"

namespace base {

namespace ti = time_internal;

// An empty detail selects the general "cannot parse" wording. Otherwise the detail follows the
// quoted value directly, so each detail text must bring its own leading ": ".
std::string ParseError::Message() const {
  if (detail.empty()) {
    return "parsing time " + ti::Quote(value) + " as " + ti::Quote(layout) + ": cannot parse " +
           ti::Quote(value_elem) + " as " + ti::Quote(layout_elem);
  }
  return "parsing time " + ti::Quote(value) + detail;
}

namespace {

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

bool CommaOrPeriod(char c) { return c == '.' || c == ','; }

std::string_view CutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Go's skip: removes the literal prefix from value; a run of spaces in the
// prefix matches any run of spaces (at least one unless value ends).
bool Skip(std::string_view* value, std::string_view prefix) {
  // Works on a copy, and on a mismatch stores the point reached, so that the error can quote the
  // text that did not fit.
  std::string_view v = *value;
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // Only a value with other text at this point fails. One that has run out passes, so trailing
      // spaces in the layout need no counterpart.
      if (!v.empty() && v[0] != ' ') {
        *value = v;
        return false;
      }
      prefix = CutSpace(prefix);
      v = CutSpace(v);
      continue;
    }
    if (v.empty() || v[0] != prefix[0]) {
      *value = v;
      return false;
    }
    prefix.remove_prefix(1);
    v.remove_prefix(1);
  }
  *value = v;
  return true;
}

// One or two digits (exactly two when fixed).
bool GetNum(std::string_view* s, bool fixed, int* out) {
  // Leaves *s and *out untouched on failure. At most two digits are taken: "123" gives 12 and
  // leaves "3".
  if (!IsDigit(*s, 0)) return false;
  if (!IsDigit(*s, 1)) {
    if (fixed) return false;
    *out = (*s)[0] - '0';
    s->remove_prefix(1);
    return true;
  }
  *out = ((*s)[0] - '0') * 10 + ((*s)[1] - '0');
  s->remove_prefix(2);
  return true;
}

// One to three digits (exactly three when fixed).
bool GetNum3(std::string_view* s, bool fixed, int* out) {
  int n = 0, i = 0;
  // Stops after three digits even if more follow; what remains is left for the next element or
  // literal to judge.
  for (; i < 3 && IsDigit(*s, i); ++i) n = n * 10 + ((*s)[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  *out = n;
  s->remove_prefix(i);
  return true;
}

// ASCII case-insensitive equality of equal-length texts (Go's match).
bool MatchFold(std::string_view a, std::string_view b) {
  // b must be at least as long as a; Lookup ensures this by slicing to the name's length.
  for (size_t i = 0; i < a.size(); ++i) {
    char c1 = a[i], c2 = b[i];
    if (c1 != c2) {
      // Setting the case bit also makes some non-letters equal, such as '@' and '`', hence the
      // check that the result is a letter.
      c1 |= 'a' - 'A';
      c2 |= 'a' - 'A';
      if (c1 != c2 || c1 < 'a' || c1 > 'z') return false;
    }
  }
  return true;
}

// The first matching entry wins and its text is consumed. *index is zero-based and is written only
// on a match.
bool Lookup(const char* const* table, int n, std::string_view* val, int* index) {
  for (int i = 0; i < n; ++i) {
    std::string_view v = table[i];
    if (val->size() >= v.size() && MatchFold(val->substr(0, v.size()), v)) {
      *index = i;
      val->remove_prefix(v.size());
      return true;
    }
  }
  return false;
}

// Fraction digits value[1:nbytes] (value[0] is the separator) as nanoseconds.
bool ParseNanoseconds(std::string_view value, size_t nbytes, int* ns, std::string* range_err) {
  // value must not be empty, since its first character is read unchecked.
  if (!CommaOrPeriod(value[0])) return false;
  // Ten bytes are the separator and nine digits. Finer digits are dropped without rounding, while
  // the caller still consumes all of them.
  if (nbytes > 10) {
    value = value.substr(0, 10);
    nbytes = 10;
  }
  int64_t x = 0;
  if (!ti::Atoi(value.substr(1, nbytes - 1), &x)) return false;
  // Atoi accepts a sign, so text like ".-5" gets this far and is reported as out of range rather
  // than as a syntax error.
  if (x < 0) {
    *range_err = "fractional second";
    return true;
  }
  // Scales up to nine digits: ".25" has nbytes 3, so 25 is multiplied by ten seven times, giving
  // 250000000.
  for (size_t i = 0; i < 10 - nbytes; ++i) x *= 10;
  *ns = static_cast<int>(x);
  return true;
}

// Go's parseSignedOffset: the length of a "+N"/"-N" hour offset (N <= 12), or 0.
size_t ParseSignedOffset(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  uint64_t x = 0;
  std::string_view rest;
  // If rest is as long as the text after the sign, no digit was read, and a bare sign is not an
  // offset.
  if (!ti::LeadingInt(value.substr(1), &x, &rest) || rest.size() == value.size() - 1) return 0;
  // A larger number means no offset at all: "+5" returns 2 but "+13" returns 0.
  if (x > 12) return 0;
  return value.size() - rest.size();
}

// Go's parseTimeZone: the length of a zone abbreviation at the start of
// value, or 0 when there is none.
size_t ParseTimeZone(std::string_view value) {
  if (value.size() < 3) return 0;
  // These two contain lower-case letters, so the count of capitals below would miss them.
  if (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST") return 4;
  // The offset is optional: "GMT-3" returns 5, while "GMT+13" returns 3 and leaves "+13" in the
  // value.
  if (value.substr(0, 3) == "GMT") return 3 + ParseSignedOffset(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return ParseSignedOffset(value);
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  // The count stops at six, so a longer run of capitals falls to the default and is refused. Five
  // letters must end in T, four must end in T or be WITA, and three are accepted as they are.
  switch (upper) {
    case 5:
      return value[4] == 'T' ? 5 : 0;
    case 4:
      return (value[3] == 'T' || value.substr(0, 4) == "WITA") ? 4 : 0;
    case 3:
      return 3;
    default:
      return 0;
  }
}

bool IsISOZone(ti::Std s) {
  return s == ti::kStdISO8601TZ || s == ti::kStdISO8601ShortTZ || s == ti::kStdISO8601ColonTZ ||
         s == ti::kStdISO8601SecondsTZ || s == ti::kStdISO8601ColonSecondsTZ;
}

bool IsNumZone(ti::Std s) {
  return s == ti::kStdNumTZ || s == ti::kStdNumShortTZ || s == ti::kStdNumColonTZ ||
         s == ti::kStdNumSecondsTz || s == ti::kStdNumColonSecondsTZ;
}

// Reads a numeric zone offset ("+07:00", "-0700", "+07", ...) per the layout form.
bool ParseNumericZone(std::string_view* value, ti::Std s, int* offset) {
  // Consumes from a copy, so *value and *offset change only once the whole offset has proved
  // valid.
  std::string_view v = *value;
  // Forms without minutes or seconds keep the "00" defaults, so the same three GetNum calls serve
  // them all.
  std::string_view sign, hh, mm = "00", ss = "00";
  if (s == ti::kStdISO8601ColonTZ || s == ti::kStdNumColonTZ) {
    if (v.size() < 6 || v[3] != ':') return false;
    sign = v.substr(0, 1), hh = v.substr(1, 2), mm = v.substr(4, 2);
    v.remove_prefix(6);
  } else if (s == ti::kStdNumShortTZ || s == ti::kStdISO8601ShortTZ) {
    if (v.size() < 3) return false;
    sign = v.substr(0, 1), hh = v.substr(1, 2);
    v.remove_prefix(3);
  } else if (s == ti::kStdISO8601ColonSecondsTZ || s == ti::kStdNumColonSecondsTZ) {
    if (v.size() < 9 || v[3] != ':' || v[6] != ':') return false;
    sign = v.substr(0, 1), hh = v.substr(1, 2), mm = v.substr(4, 2), ss = v.substr(7, 2);
    v.remove_prefix(9);
  } else if (s == ti::kStdISO8601SecondsTZ || s == ti::kStdNumSecondsTz) {
    if (v.size() < 7) return false;
    sign = v.substr(0, 1), hh = v.substr(1, 2), mm = v.substr(3, 2), ss = v.substr(5, 2);
    v.remove_prefix(7);
  } else {
    if (v.size() < 5) return false;
    sign = v.substr(0, 1), hh = v.substr(1, 2), mm = v.substr(3, 2);
    v.remove_prefix(5);
  }
  int hr = 0, mi = 0, se = 0;
  if (!GetNum(&hh, true, &hr) || !GetNum(&mm, true, &mi) || !GetNum(&ss, true, &se)) return false;
  // "-03:30" gives (3 * 60 + 30) * 60 = 12600, negated below to -12600.
  int off = (hr * 60 + mi) * 60 + se;
  if (sign[0] == '-') {
    off = -off;
  } else if (sign[0] != '+') {
    return false;
  }
  *offset = off;
  *value = v;
  return true;
}

// The fields read from a value.
struct Parsed {
  // -1 means the layout did not supply the field, which keeps an explicit 0, such as day "00",
  // apart from an absent one: the first is rejected and the second defaults to 1.
  int year = 0, month = -1, day = -1, yday = -1;
  int hour = 0, min = 0, sec = 0, nsec = 0;
  bool utc = false;      // an explicit "Z" or "UTC"
  // -1 is also a possible number of seconds, so has_offset is what decides whether an offset was
  // read.
  int zone_offset = -1;  // -1: no numeric offset seen
  bool has_offset = false;
  std::string zone_name;
  bool am = false, pm = false;
};

// Copies every view into a string, so the error does not depend on the caller's layout and value
// staying alive.
Error MakeParseError(std::string_view layout, std::string_view value, std::string_view layout_elem,
                     std::string_view value_elem, std::string detail) {
  return MakeError<ParseError>(std::string(layout), std::string(value), std::string(layout_elem),
                               std::string(value_elem), std::move(detail));
}

// Reads one layout element from *value into p. Returns false on a syntax
// error; sets *range_err when the element is well-formed but out of range.
bool ParseElement(const ti::Chunk& c, std::string_view* value, Parsed* p, std::string* range_err) {
  // v is a reference, so what is removed here is removed for DoParse. Some branches consume text
  // before they fail, which is why DoParse keeps its own copy for the error.
  std::string_view& v = *value;
  switch (c.std) {
    case ti::kStdYear: {
      if (v.size() < 2) return false;
      int64_t y = 0;
      if (!ti::Atoi(v.substr(0, 2), &y)) return false;
      v.remove_prefix(2);
      // Two-digit years pivot at 69: "69" is 1969 and "68" is 2068.
      p->year = static_cast<int>(y >= 69 ? y + 1900 : y + 2000);
      return true;
    }
    case ti::kStdLongYear: {
      // The digit test refuses a sign, which Atoi alone would accept.
      if (v.size() < 4 || !IsDigit(v, 0)) return false;
      int64_t y = 0;
      if (!ti::Atoi(v.substr(0, 4), &y)) return false;
      v.remove_prefix(4);
      p->year = static_cast<int>(y);
      return true;
    }
    case ti::kStdMonth:
    case ti::kStdLongMonth: {
      int m = 0;
      const char* const* names =
          c.std == ti::kStdMonth ? ti::kShortMonthNames : ti::kLongMonthNames;
      if (!Lookup(names, 12, &v, &m)) return false;
      p->month = m + 1;
      return true;
    }
    case ti::kStdNumMonth:
    case ti::kStdZeroMonth:
      if (!GetNum(&v, c.std == ti::kStdZeroMonth, &p->month)) return false;
      // Still returns true: the syntax was fine, and DoParse looks at range_err before the return
      // value.
      if (p->month <= 0 || p->month > 12) *range_err = "month";
      return true;
    case ti::kStdWeekDay:
    case ti::kStdLongWeekDay: {
      // The weekday is checked for syntax only.
      int ignored = 0;
      return Lookup(c.std == ti::kStdWeekDay ? ti::kShortDayNames : ti::kLongDayNames, 7, &v,
                    &ignored);
    }
    case ti::kStdDay:
    case ti::kStdUnderDay:
    case ti::kStdZeroDay:
      // One space may stand where the padded form puts it, but it is not required. The year-day
      // case below allows up to two.
      if (c.std == ti::kStdUnderDay && !v.empty() && v[0] == ' ') v.remove_prefix(1);
      // Any one- or two-digit day; checked against the month at the end.
      return GetNum(&v, c.std == ti::kStdZeroDay, &p->day);
    case ti::kStdUnderYearDay:
    case ti::kStdZeroYearDay:
      for (int i = 0; i < 2; ++i) {
        if (c.std == ti::kStdUnderYearDay && !v.empty() && v[0] == ' ') v.remove_prefix(1);
      }
      return GetNum3(&v, c.std == ti::kStdZeroYearDay, &p->yday);
    case ti::kStdHour:
      if (!GetNum(&v, false, &p->hour)) return false;
      if (p->hour < 0 || p->hour >= 24) *range_err = "hour";
      return true;
    case ti::kStdHour12:
    case ti::kStdZeroHour12:
      if (!GetNum(&v, c.std == ti::kStdZeroHour12, &p->hour)) return false;
      if (p->hour < 0 || p->hour > 12) *range_err = "hour";
      return true;
    case ti::kStdMinute:
    case ti::kStdZeroMinute:
      if (!GetNum(&v, c.std == ti::kStdZeroMinute, &p->min)) return false;
      if (p->min < 0 || p->min >= 60) *range_err = "minute";
      return true;
    case ti::kStdSecond:
    case ti::kStdZeroSecond: {
      if (!GetNum(&v, c.std == ti::kStdZeroSecond, &p->sec)) return false;
      if (p->sec < 0 || p->sec >= 60) {
        *range_err = "second";
        return true;
      }
      // A fractional second in the value that the layout does not name is
      // accepted after the seconds.
      if (v.size() >= 2 && CommaOrPeriod(v[0]) && IsDigit(v, 1)) {
        // If the layout's next element is itself a fraction, the digits are left for it; consuming
        // them here would leave that element nothing to read.
        ti::Std next = ti::NextStdChunk(c.suffix).std;
        if (next == ti::kStdFracSecond0 || next == ti::kStdFracSecond9) return true;
        // The separator and one digit are already known to be there, so counting starts after
        // them.
        size_t n = 2;
        while (n < v.size() && IsDigit(v, n)) ++n;
        if (!ParseNanoseconds(v, n, &p->nsec, range_err)) return false;
        v.remove_prefix(n);
      }
      return true;
    }
    case ti::kStdPM:
    case ti::kStdpm: {
      if (v.size() < 2) return false;
      std::string_view ap = v.substr(0, 2);
      v.remove_prefix(2);
      bool upper = c.std == ti::kStdPM;
      // The marker's case has to match the layout's: "pm" is refused under "PM".
      if (ap == (upper ? "PM" : "pm")) {
        p->pm = true;
      } else if (ap == (upper ? "AM" : "am")) {
        p->am = true;
      } else {
        return false;
      }
      return true;
    }
    case ti::kStdTZ: {
      // Tested before the general abbreviations, which would accept "UTC" as a plain three-letter
      // name and leave utc unset.
      if (v.substr(0, 3) == "UTC") {
        p->utc = true;
        v.remove_prefix(3);
        return true;
      }
      size_t n = ParseTimeZone(v);
      if (n == 0) return false;
      p->zone_name = std::string(v.substr(0, n));
      v.remove_prefix(n);
      return true;
    }
    case ti::kStdFracSecond0: {
      // Exactly as many digits as the layout has.
      size_t ndigit = 1 + static_cast<size_t>(c.frac_digits);
      if (v.size() < ndigit) return false;
      if (!ParseNanoseconds(v, ndigit, &p->nsec, range_err)) return false;
      v.remove_prefix(ndigit);
      return true;
    }
    case ti::kStdFracSecond9: {
      // Succeeds without consuming anything, so a value may leave out the fraction that a layout
      // with nines allows.
      if (v.size() < 2 || !CommaOrPeriod(v[0]) || !IsDigit(v, 1)) return true;  // omitted
      // Any number of digits, even more than the layout has.
      size_t i = 0;
      while (i + 1 < v.size() && IsDigit(v, i + 1)) ++i;
      if (!ParseNanoseconds(v, 1 + i, &p->nsec, range_err)) return false;
      v.remove_prefix(1 + i);
      return true;
    }
    default:
      // Only the Z forms accept a literal "Z"; under "-0700" it goes on to ParseNumericZone, which
      // requires a sign and digits.
      if (IsISOZone(c.std) && !v.empty() && v[0] == 'Z') {
        v.remove_prefix(1);
        p->utc = true;
        return true;
      }
      if (IsISOZone(c.std) || IsNumZone(c.std)) {
        if (!ParseNumericZone(&v, c.std, &p->zone_offset)) return false;
        p->has_offset = true;
        return true;
      }
      return false;
  }
}

// Turns a year-day into month and day; returns the error detail or "".
std::string ResolveYearDay(Parsed* p) {
  int yday = p->yday;
  int m = 0, d = 0;
  // kDaysBefore describes a common year, so in a leap year day 60 is handled as February 29 and
  // later days move down by one: 61 becomes 60, March 1.
  if (ti::IsLeap(p->year)) {
    if (yday == 31 + 29) {
      m = 2;
      d = 29;
    } else if (yday > 31 + 29) {
      --yday;
    }
  }
  // Because of that shift, day 366 passes in a leap year and fails in a common one.
  if (yday < 1 || yday > 365) return ": day-of-year out of range";
  if (m == 0) {
    // No month is longer than 31 days, so this guess is never too late and at most one too early.
    // For 60: (59 / 31) + 1 = 2, and since 59 < 60 the month moves to 3, with day 60 - 59 = 1.
    m = (yday - 1) / 31 + 1;
    if (ti::kDaysBefore[m] < yday) ++m;
    d = yday - ti::kDaysBefore[m - 1];
  }
  // A month or day that was also given in the value has to agree with the year-day.
  if (p->month >= 0 && p->month != m) return ": day-of-year does not match month";
  p->month = m;
  if (p->day >= 0 && p->day != d) return ": day-of-year does not match day";
  p->day = d;
  return "";
}

Result<Time> DoParse(std::string_view layout, std::string_view value, const Location& def,
                     const Location& local) {
  // layout and value shrink as elements are read; these keep the full texts for error messages.
  const std::string_view alayout = layout, avalue = value;
  Parsed p;
  for (;;) {
    ti::Chunk c = ti::NextStdChunk(layout);
    if (!Skip(&value, c.prefix)) return MakeParseError(alayout, avalue, c.prefix, value, "");
    if (c.std == ti::kStdNone) {
      // Text left over after the last literal is an error, not ignored.
      if (!value.empty()) {
        return MakeParseError(alayout, avalue, "", value, ": extra text: " + ti::Quote(value));
      }
      break;
    }
    layout = c.suffix;
    // Lets a syntax error quote the value as it was before ParseElement removed anything from it.
    std::string_view hold = value;
    std::string range_err;
    bool ok = ParseElement(c, &value, &p, &range_err);
    if (!range_err.empty()) {
      return MakeParseError(alayout, avalue, c.std_text, value, ": " + range_err + " out of range");
    }
    if (!ok) return MakeParseError(alayout, avalue, c.std_text, hold, "");
  }
  // Applied only after the loop, since the marker may come before the hour in the layout. 12 PM
  // stays 12 and 12 AM becomes 0.
  if (p.pm && p.hour < 12) {
    p.hour += 12;
  } else if (p.am && p.hour == 12) {
    p.hour = 0;
  }

  // Also has to wait for the loop to end, as the year that decides on leap days may follow the
  // year-day in the layout.
  if (p.yday >= 0) {
    std::string detail = ResolveYearDay(&p);
    if (!detail.empty()) return MakeParseError(alayout, avalue, "", value, std::move(detail));
  } else {
    if (p.month < 0) p.month = 1;
    if (p.day < 0) p.day = 1;
  }
  // Checked here because the length of the month depends on both month and year, which can arrive
  // in any order. February 29 passes only in a leap year.
  if (p.day < 1 || p.day > ti::DaysIn(p.month, p.year)) {
    return MakeParseError(alayout, avalue, "", value, ": day out of range");
  }

  // An explicit UTC mark takes precedence over a numeric offset or zone name read from the same
  // value.
  if (p.utc) return Date(p.year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, Location::UTC());

  if (p.has_offset) {
    // Builds the clock reading as if it were UTC and then subtracts the offset to get the true
    // instant: 12:00 at +02:00 is 10:00 UTC.
    Time t = Date(p.year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, Location::UTC())
                 .Add(Duration(-static_cast<int64_t>(p.zone_offset) * Second.Nanoseconds()));
    // The local zone is used when it has this offset (and name) at that instant.
    std::string name;
    int offset = 0;
    local.Lookup(t.Unix(), &name, &offset);
    if (offset == p.zone_offset && (p.zone_name.empty() || name == p.zone_name)) {
      return t.In(local);
    }
    return t.In(Location::Fixed(p.zone_name, p.zone_offset));
  }

  if (!p.zone_name.empty()) {
    // The offset is not known yet, so the reading taken as UTC serves as the instant for the name
    // lookup. Once the offset is found, it is subtracted.
    Time t = Date(p.year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, Location::UTC());
    int offset = 0;
    if (ti::LookupZoneName(local, p.zone_name, t.Unix(), &offset)) {
      return t.Add(Duration(-static_cast<int64_t>(offset) * Second.Nanoseconds())).In(local);
    }
    // An unknown zone: its offset is not known (0), except "GMT+N".
    if (p.zone_name.size() > 3 && p.zone_name.compare(0, 3, "GMT") == 0) {
      int64_t h = 0;
      // ParseTimeZone only accepted digits after the sign, up to 12, so this conversion cannot
      // fail: "GMT-3" gives -3 and an offset of -10800.
      ti::Atoi(std::string_view(p.zone_name).substr(3), &h);
      offset = static_cast<int>(h * 3600);
    }
    return t.In(Location::Fixed(p.zone_name, offset));
  }

  // Reached when the value carried no zone information at all, so the clock reading is taken in
  // def.
  return Date(p.year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, def);
}

}  // namespace

// A value without a zone is read as UTC; the local zone serves only to match offsets and zone
// names found in the value.
Result<Time> Parse(std::string_view layout, std::string_view value) {
  return DoParse(layout, value, Location::UTC(), Location::Local());
}

Result<Time> ParseInLocation(std::string_view layout, std::string_view value,
                             const Location& loc) {
  // loc plays both roles: the default for values without a zone, and the place where offsets and
  // names are looked up.
  return DoParse(layout, value, loc, loc);
}

}  // namespace base
