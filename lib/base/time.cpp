#include "lib/base/time.h"
#include "lib/base/utc_now.h"

#include <cstdlib>
#include <mutex>

#include <time.h>

#include <thread>

#include "lib/base/time_internal.h"
#include "lib/base/zone_cache.h"

namespace base {

namespace ti = time_internal;

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Go's norm: moves whole multiples of base from lo into hi so lo is in [0, base).
void Norm(int64_t* hi, int64_t* lo, int64_t base) {
  if (*lo < 0) {
    int64_t n = (-*lo - 1) / base + 1;
    *hi -= n;
    *lo += n * base;
  }
  if (*lo >= base) {
    int64_t n = *lo / base;
    *hi += n;
    *lo -= n * base;
  }
}

void localZoneAt(int64_t unix_sec, std::string* name, int* offset) {
  struct tm tm;
  if (!LocalTm(unix_sec, &tm)) {
    *name = "UTC";
    *offset = 0;
    return;
  }
  *offset = static_cast<int>(tm.tm_gmtoff);
  *name = tm.tm_zone != nullptr ? tm.tm_zone : "";
}

// The local zone through the per-thread memo: a Time made in the local zone (a file's mtime, a
// clock reading) looks the zone up once per quarter hour per thread, not once per Time. The TZ
// variable's text tells zones apart: the C library keeps every text set for it, so another
// zone has another address, and restoring a zone brings its address back.
void LocalLookup(int64_t unix_sec, std::string* name, int* offset) {
  ti::CachedZoneLookup(&localZoneAt, getenv("TZ"), unix_sec, name, offset);
}

std::string BadName(const char* type, int v) {
  return std::string("%!") + type + "(" + std::to_string(v) + ")";
}

}  // namespace

bool LocalTm(int64_t unix_sec, struct tm* out) {
  static std::once_flag zone_loaded;
  std::call_once(zone_loaded, [] { tzset(); });
  time_t t = static_cast<time_t>(unix_sec);
  return localtime_r(&t, out) != nullptr;
}

// ---- Location ----

Location Location::Local() {
  Location loc;
  loc.kind_ = Kind::kLocal;
  return loc;
}

Location Location::Fixed(std::string name, int offset) {
  Location loc;
  loc.kind_ = Kind::kFixed;
  loc.offset_ = offset;
  loc.name_ = std::move(name);
  return loc;
}

std::string Location::String() const {
  switch (kind_) {
    case Kind::kUTC:
      return "UTC";
    case Kind::kLocal:
      return "Local";
    case Kind::kFixed:
      break;
  }
  return name_;
}

void Location::Lookup(int64_t unix_sec, std::string* name, int* offset) const {
  switch (kind_) {
    case Kind::kUTC:
      *name = "UTC";
      *offset = 0;
      return;
    case Kind::kFixed:
      *name = name_;
      *offset = offset_;
      return;
    case Kind::kLocal:
      LocalLookup(unix_sec, name, offset);
      return;
  }
}

std::string MonthString(int month) {
  if (month >= 1 && month <= 12) return ti::kLongMonthNames[month - 1];
  return BadName("Month", month);
}

std::string WeekdayString(int weekday) {
  if (weekday >= 0 && weekday <= 6) return ti::kLongDayNames[weekday];
  return BadName("Weekday", weekday);
}

// ---- Time: construction and zones ----

Time Time::FromInternal(int64_t sec, int32_t nsec, const ::base::Location& loc) {
  Time t;
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.SetLocation(loc);
  return t;
}

void Time::SetLocation(const ::base::Location& loc) {
  kind_ = loc.kind_;
  int offset = 0;
  loc.Lookup(Unix(), &zone_, &offset);
  offset_ = offset;
}

Time Time::Unix(int64_t sec, int64_t nsec) {
  if (nsec < 0 || nsec >= kNanosPerSecond) {
    int64_t n = nsec / kNanosPerSecond;
    sec = WrapAdd(sec, n);
    nsec -= n * kNanosPerSecond;
    if (nsec < 0) {
      nsec += kNanosPerSecond;
      sec = WrapAdd(sec, -1);
    }
  }
  return FromInternal(WrapAdd(sec, ti::kUnixToInternal), static_cast<int32_t>(nsec),
                      ::base::Location::Local());
}

Time Time::UnixMilli(int64_t msec) { return Unix(msec / 1000, (msec % 1000) * 1000000); }

Time Time::UnixMicro(int64_t usec) { return Unix(usec / 1000000, (usec % 1000000) * 1000); }

int64_t Time::Unix() const { return WrapAdd(sec_, -ti::kUnixToInternal); }

int64_t Time::UnixMilli() const { return WrapAdd(WrapMul(Unix(), 1000), nsec_ / 1000000); }

int64_t Time::UnixMicro() const { return WrapAdd(WrapMul(Unix(), 1000000), nsec_ / 1000); }

int64_t Time::UnixNano() const { return WrapAdd(WrapMul(Unix(), kNanosPerSecond), nsec_); }

Time Time::UTC() const { return In(::base::Location::UTC()); }

Time Time::Local() const { return In(::base::Location::Local()); }

Time Time::In(const ::base::Location& loc) const {
  Time t = *this;
  t.SetLocation(loc);
  return t;
}

Time Time::In(int offset, std::string name) const {
  return In(::base::Location::Fixed(std::move(name), offset));
}

::base::Location Time::Location() const {
  switch (kind_) {
    case ::base::Location::Kind::kUTC:
      return ::base::Location::UTC();
    case ::base::Location::Kind::kLocal:
      return ::base::Location::Local();
    case ::base::Location::Kind::kFixed:
      break;
  }
  return ::base::Location::Fixed(zone_, offset_);
}

// ---- Time: calendar fields ----

Time::Fields Time::Split() const {
  int64_t local = WrapAdd(sec_, offset_);
  int64_t days = FloorDiv(local, ti::kSecondsPerDay);
  int64_t secs = local - days * ti::kSecondsPerDay;
  Fields f;
  ti::CivilFromDays(days, &f.year, &f.month, &f.day);
  f.hour = static_cast<int>(secs / 3600);
  f.min = static_cast<int>(secs / 60 % 60);
  f.sec = static_cast<int>(secs % 60);
  f.yday = static_cast<int>(days - ti::DaysFromCivil(f.year, 1, 1)) + 1;
  // 0001-01-01 was a Monday.
  int64_t wd = (days + 1) % 7;
  f.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  return f;
}

int Time::Year() const { return static_cast<int>(Split().year); }
int Time::Month() const { return Split().month; }
int Time::Day() const { return Split().day; }
int Time::Hour() const { return Split().hour; }
int Time::Minute() const { return Split().min; }
int Time::Second() const { return Split().sec; }
int Time::YearDay() const { return Split().yday; }
int Time::Weekday() const { return Split().weekday; }

// ---- Time: arithmetic ----

Time Time::Add(Duration d) const {
  int64_t dsec = d.Nanoseconds() / kNanosPerSecond;
  int64_t nsec = nsec_ + d.Nanoseconds() % kNanosPerSecond;
  if (nsec >= kNanosPerSecond) {
    ++dsec;
    nsec -= kNanosPerSecond;
  } else if (nsec < 0) {
    --dsec;
    nsec += kNanosPerSecond;
  }
  Time t = *this;
  t.nsec_ = static_cast<int32_t>(nsec);
  int64_t sum;
  if (!__builtin_add_overflow(sec_, dsec, &sum)) {
    t.sec_ = sum;
  } else {
    t.sec_ = dsec > 0 ? INT64_MAX : -INT64_MAX;
  }
  if (kind_ == ::base::Location::Kind::kLocal) t.SetLocation(::base::Location::Local());
  return t;
}

Duration Time::Sub(const Time& u) const {
  __int128 d = static_cast<__int128>(sec_ - static_cast<__int128>(u.sec_)) * kNanosPerSecond +
               (nsec_ - u.nsec_);
  if (d > INT64_MAX) return MaxDuration;
  if (d < INT64_MIN) return MinDuration;
  return Duration(static_cast<int64_t>(d));
}

Time Time::AddDate(int years, int months, int days) const {
  Fields f = Split();
  return Date(static_cast<int>(f.year) + years, f.month + months, f.day + days, f.hour, f.min,
              f.sec, nsec_, Location());
}

namespace {

// The remainder of t (nanoseconds since the zero time) modulo d, in [0, d).
int64_t RemainderSinceZero(int64_t sec, int32_t nsec, Duration d) {
  __int128 total = static_cast<__int128>(sec) * kNanosPerSecond + nsec;
  __int128 r = total % d.Nanoseconds();
  if (r < 0) r += d.Nanoseconds();
  return static_cast<int64_t>(r);
}

}  // namespace

Time Time::Truncate(Duration d) const {
  if (d.Nanoseconds() <= 0) return *this;
  return Add(Duration(-RemainderSinceZero(sec_, nsec_, d)));
}

Time Time::Round(Duration d) const {
  if (d.Nanoseconds() <= 0) return *this;
  int64_t r = RemainderSinceZero(sec_, nsec_, d);
  uint64_t ur = static_cast<uint64_t>(r);
  if (ur + ur < static_cast<uint64_t>(d.Nanoseconds())) return Add(Duration(-r));
  return Add(Duration(d.Nanoseconds() - r));
}

int Time::Compare(const Time& u) const {
  if (sec_ != u.sec_) return sec_ < u.sec_ ? -1 : 1;
  if (nsec_ != u.nsec_) return nsec_ < u.nsec_ ? -1 : 1;
  return 0;
}

std::string Time::String() const { return Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

Time Date(int year, int month, int day, int hour, int min, int sec, int nsec,
          const Location& loc) {
  int64_t y = year, mo = month - 1, d = day, h = hour, mi = min, s = sec, ns = nsec;
  Norm(&y, &mo, 12);
  Norm(&s, &ns, kNanosPerSecond);
  Norm(&mi, &s, 60);
  Norm(&h, &mi, 60);
  Norm(&d, &h, 24);

  int64_t days = ti::DaysFromCivil(y, static_cast<int>(mo) + 1, 1) + (d - 1);
  int64_t unix = days * ti::kSecondsPerDay + h * 3600 + mi * 60 + s - ti::kUnixToInternal;

  // Find the offset in effect: look up the wall time as if it were UTC,
  // then re-check at the instant that offset gives (near a transition the
  // first guess may name the wrong zone).
  std::string name;
  int offset = 0;
  loc.Lookup(unix, &name, &offset);
  if (offset != 0) {
    loc.Lookup(unix - offset, &name, &offset);
    unix -= offset;
  }
  return Time::FromInternal(unix + ti::kUnixToInternal, static_cast<int32_t>(ns), loc);
}

// ---- Current time ----

Time Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time::Unix(ts.tv_sec, ts.tv_nsec);
}

Time UTCNow() {
  // The epoch in UTC moved by the clock's reading: Now().UTC() would look up the local zone
  // first only to drop it.
  static const Time epoch = Date(1970, 1, 1, 0, 0, 0, 0, Location::UTC());
  return epoch.Add(Duration(std::chrono::system_clock::now().time_since_epoch()));
}

Duration Since(const Time& t) { return Now().Sub(t); }

Duration Until(const Time& t) { return t.Sub(Now()); }

void Sleep(Duration d) {
  if (d.Nanoseconds() <= 0) return;
  std::this_thread::sleep_for(d.chrono());
}

// ---- Zone names (used by Parse) ----

namespace time_internal {

bool LookupZoneName(const Location& loc, std::string_view name, int64_t unix, int* offset) {
  std::string zone;
  int off = 0;
  if (!loc.IsLocal()) {
    loc.Lookup(unix, &zone, &off);
    if (zone != name) return false;
    *offset = off;
    return true;
  }
  // The host's rules are only reachable through localtime_r, so gather the
  // zones in effect around the instant (a year either way, monthly) and
  // prefer one that is in effect at the instant it names.
  constexpr int64_t kMonth = 30 * kSecondsPerDay;
  int fallback_offset = 0;
  bool have_fallback = false;
  for (int i = 0; i <= 24; ++i) {
    int64_t step = (i % 2 == 0 ? 1 : -1) * ((i + 1) / 2) * kMonth;
    LocalLookup(unix + step, &zone, &off);
    if (zone != name) continue;
    std::string at;
    int at_offset = 0;
    LocalLookup(unix - off, &at, &at_offset);
    if (at == name) {
      *offset = at_offset;
      return true;
    }
    if (!have_fallback) {
      have_fallback = true;
      fallback_offset = off;
    }
  }
  if (have_fallback) *offset = fallback_offset;
  return have_fallback;
}

}  // namespace time_internal

}  // namespace base
