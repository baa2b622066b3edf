// Duration: a signed count of nanoseconds with Go's time.Duration semantics
// (wrapping arithmetic, Go's text form and parser). A plain value; share freely.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace base {

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t ns) : ns_(ns) {}
  // Implicit from any std::chrono duration (truncated to whole nanoseconds).
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  constexpr std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns_); }
  constexpr operator std::chrono::nanoseconds() const { return chrono(); }  // NOLINT

  constexpr int64_t Nanoseconds() const { return ns_; }
  int64_t Microseconds() const { return ns_ / 1000; }
  int64_t Milliseconds() const { return ns_ / 1000000; }
  double Seconds() const;
  double Minutes() const;
  double Hours() const;

  // Go's text form: "0s", "999ns", "1.5µs", "1.5ms", "2m0s", "1h0m5.25s".
  std::string String() const;

  // Rounds toward zero to a multiple of m; m <= 0 returns d unchanged.
  Duration Truncate(Duration m) const;
  // Rounds half away from zero to a multiple of m, saturating on overflow;
  // m <= 0 returns d unchanged.
  Duration Round(Duration m) const;
  // |d|; the minimum duration maps to the maximum one.
  Duration Abs() const;

  // Arithmetic wraps on overflow, as Go's int64 arithmetic does.
  friend constexpr Duration operator+(Duration a, Duration b) {
    return Duration(Wrap(static_cast<uint64_t>(a.ns_) + static_cast<uint64_t>(b.ns_)));
  }
  friend constexpr Duration operator-(Duration a, Duration b) {
    return Duration(Wrap(static_cast<uint64_t>(a.ns_) - static_cast<uint64_t>(b.ns_)));
  }
  friend constexpr Duration operator-(Duration a) {
    return Duration(Wrap(0 - static_cast<uint64_t>(a.ns_)));
  }
  friend constexpr Duration operator*(Duration a, int64_t k) {
    return Duration(Wrap(static_cast<uint64_t>(a.ns_) * static_cast<uint64_t>(k)));
  }
  friend constexpr Duration operator*(int64_t k, Duration a) { return a * k; }
  // Division by zero is a programming error, as in Go (which panics).
  friend constexpr Duration operator/(Duration a, int64_t k) {
    return k == -1 ? -a : Duration(a.ns_ / k);
  }
  friend constexpr int64_t operator/(Duration a, Duration b) {
    return b.ns_ == -1 ? (-a).ns_ : a.ns_ / b.ns_;
  }
  friend constexpr Duration operator%(Duration a, Duration b) {
    return b.ns_ == -1 ? Duration(0) : Duration(a.ns_ % b.ns_);
  }
  constexpr Duration& operator+=(Duration o) { return *this = *this + o; }
  constexpr Duration& operator-=(Duration o) { return *this = *this - o; }
  constexpr Duration& operator*=(int64_t k) { return *this = *this * k; }
  constexpr Duration& operator/=(int64_t k) { return *this = *this / k; }

  friend constexpr bool operator==(Duration a, Duration b) = default;
  friend constexpr std::strong_ordering operator<=>(Duration a, Duration b) = default;

 private:
  static constexpr int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
  int64_t ns_ = 0;
};

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1000};
inline constexpr Duration Millisecond{1000000};
inline constexpr Duration Second{1000000000};
inline constexpr Duration Minute{60 * 1000000000LL};
inline constexpr Duration Hour{3600 * 1000000000LL};
inline constexpr Duration MinDuration{std::numeric_limits<int64_t>::min()};
inline constexpr Duration MaxDuration{std::numeric_limits<int64_t>::max()};

// Go's time.ParseDuration: "[-+]?([0-9]*(\.[0-9]*)?[a-z]+)+" with units
// ns, us, µs, μs, ms, s, m, h. Errors carry Go's texts, e.g.
// `time: invalid duration "x"`, `time: unknown unit "d" in duration "1d"`,
// `time: missing unit in duration "1"`.
Result<Duration> ParseDuration(std::string_view s);

}  // namespace base
