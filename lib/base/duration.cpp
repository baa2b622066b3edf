/*
 * Converts nanosecond counts to text and back, and rounds them to multiples. String fills a fixed
 * buffer from its end toward its start, so the helpers take the current start index and return the
 * new one. ParseDuration reads left to right, one number and unit per pass, and applies the sign
 * last. Both work on unsigned magnitudes, because the magnitude of the minimum, 2^63, does not fit
 * in int64_t.
 */
#include "lib/base/duration.h"

#include "lib/base/time_internal.h"

namespace base {

namespace {

// Writes the fraction v / 10^prec (without trailing zeros, and without the
// dot when the fraction is zero) before buf[w]; returns the new start and
// leaves the integer part in *v.
size_t FmtFrac(char* buf, size_t w, uint64_t* v, int prec) {
  // Turns true at the first nonzero digit from the right. With *v = 1500 and prec = 3 the two
  // zeros are skipped, "5" and the dot are written, and *v ends as 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = *v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    *v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FmtInt(char* buf, size_t w, uint64_t v) {
  // The loop below writes nothing for zero, yet "0.5ms"-style gaps such as the "0m" in "1h0m5.25s"
  // need a digit.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// Doubling in unsigned arithmetic cannot wrap as long as both arguments are non-negative, which
// Round ensures first.
bool LessThanHalf(Duration x, Duration y) {
  uint64_t ux = static_cast<uint64_t>(x.Nanoseconds());
  return ux + ux < static_cast<uint64_t>(y.Nanoseconds());
}

}  // namespace

double Duration::Seconds() const {
  // Splitting off whole seconds first keeps them exact; a large ns_ converted directly to double
  // could lose low digits.
  int64_t sec = ns_ / Second.ns_;
  int64_t nsec = ns_ % Second.ns_;
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

double Duration::Minutes() const {
  int64_t min = ns_ / Minute.ns_;
  int64_t nsec = ns_ % Minute.ns_;
  return static_cast<double>(min) + static_cast<double>(nsec) / (60 * 1e9);
}

double Duration::Hours() const {
  int64_t hour = ns_ / Hour.ns_;
  int64_t nsec = ns_ % Hour.ns_;
  return static_cast<double>(hour) + static_cast<double>(nsec) / (60 * 60 * 1e9);
}

std::string Duration::String() const {
  // The longest text is "-2562047h47m16.854775808s".
  char buf[32];
  size_t w = sizeof(buf);
  uint64_t u = static_cast<uint64_t>(ns_);
  bool neg = ns_ < 0;
  // Unsigned negation also works for the minimum, giving 2^63.
  if (neg) u = 0 - u;

  if (u < static_cast<uint64_t>(Second.ns_)) {
    // Below one second the unit shrinks: "1.2ms", "3µs", "999ns".
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof(buf) - w);
    }
    if (u < static_cast<uint64_t>(Microsecond.ns_)) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(Millisecond.ns_)) {
      prec = 3;
      // The buffer fills backwards, so the second UTF-8 byte goes in first.
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN is 0xC2 0xB5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FmtFrac(buf, w, &u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FmtFrac(buf, w, &u, 9);
    // u is whole seconds now.
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

Duration Duration::Truncate(Duration m) const {
  // Returning here also keeps a zero m away from the remainder below.
  if (m.ns_ <= 0) return *this;
  return *this - *this % m;
}

Duration Duration::Round(Duration m) const {
  if (m.ns_ <= 0) return *this;
  Duration r = *this % m;
  // The remainder takes the sign of ns_, so it is flipped before the comparison. For -150s and m =
  // 60s, r becomes 30s, which is not below half, and the result is -150 - 60 + 30 = -180s.
  if (ns_ < 0) {
    r = -r;
    if (LessThanHalf(r, m)) return *this + r;
    Duration d1 = *this - m + r;
    if (d1 < *this) return d1;
    return MinDuration;
  }
  if (LessThanHalf(r, m)) return *this - r;
  // The sum may wrap midway and return to range once r is subtracted. If the final value is out of
  // range it appears smaller than *this, and the maximum is returned.
  Duration d1 = *this + m - r;
  if (d1 > *this) return d1;
  return MaxDuration;
}

Duration Duration::Abs() const {
  if (ns_ >= 0) return *this;
  if (*this == MinDuration) return MaxDuration;
  return -*this;
}

namespace {

struct Unit {
  std::string_view name;
  uint64_t ns;
};
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ULL * 1000000000},
    {"h", 3600ULL * 1000000000},
};

// Consumes the leading [0-9]* as a fraction; stops adding precision (but
// keeps consuming) once it would overflow.
void LeadingFraction(std::string_view s, uint64_t* x, double* scale, std::string_view* rest) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t v = 0;
  double sc = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    if (overflow) continue;
    // Past this bound v * 10 could exceed the limit. Dropped digits change neither v nor sc, so
    // their ratio stays right, merely less precise.
    if (v > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = v * 10 + static_cast<uint64_t>(c - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    v = y;
    sc *= 10;
  }
  *x = v;
  *scale = sc;
  *rest = s.substr(i);
}

Error Invalid(std::string_view orig) {
  return New("time: invalid duration " + time_internal::Quote(orig));
}

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  // One more than the largest int64_t, so that the minimum duration can be parsed.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  const std::string_view orig = s;
  uint64_t d = 0;
  bool neg = false;

  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);

  while (!s.empty()) {
    uint64_t v = 0, f = 0;  // the integer and fraction parts
    double scale = 1;       // value = v + f / scale
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Invalid(orig);

    size_t before = s.size();
    if (!time_internal::LeadingInt(s, &v, &s)) return Invalid(orig);
    bool pre = before != s.size();

    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t len = s.size();
      LeadingFraction(s, &f, &scale, &s);
      post = len != s.size();
    }
    if (!pre && !post) return Invalid(orig);  // e.g. ".s"

    // A unit name runs to the next digit or dot, which is how "3h30m" splits into two passes.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return New("time: missing unit in duration " + time_internal::Quote(orig));
    std::string_view name = s.substr(0, i);
    s.remove_prefix(i);

    uint64_t unit = 0;
    for (const Unit& u : kUnits) {
      if (u.name == name) unit = u.ns;
    }
    if (unit == 0) {
      return New("time: unknown unit " + time_internal::Quote(name) + " in duration " +
                 time_internal::Quote(orig));
    }
    // Checked by division before multiplying: for hours the quotient is 2562047, so "3000000h"
    // stops here.
    if (v > kLimit / unit) return Invalid(orig);
    v *= unit;
    // For ".5s", f = 5 and scale = 10, which adds 5 * (1000000000 / 10) = 500000000.
    if (f > 0) {
      // A double keeps fractions of an hour nanosecond-exact.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return Invalid(orig);
    }
    d += v;
    if (d > kLimit) return Invalid(orig);
  }
  // A magnitude of exactly 2^63 is valid only with a minus sign, so the negative case returns
  // before the tighter check.
  if (neg) return Duration(static_cast<int64_t>(0 - d));
  if (d > kLimit - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(d));
}

}  // namespace base
