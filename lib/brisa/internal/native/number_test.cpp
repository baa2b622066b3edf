// The number kernels against their tables and, at random, against <charconv>, once per set.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::native {
namespace {

using testing::Exact;
using testing::Err;
using namespace types;

#ifdef NDEBUG
// Runs each test body once per kernel set, with k() giving the table under test. Parsing tests go
// through Parse(), which returns the state and the position that a kernel leaves; float printing
// goes through F64() and F32(), which cut the buffer at the returned length. Fixed tables pin down
// exact results and error positions, and seeded random tests take <charconv> as the reference.
// Normalize() brings two spellings of a decimal to one form, since the kernels and std::to_chars
// lay out numbers differently. The seeds are constants, so a failing case comes up again on the
// next run.
constexpr int kRandomCases = 1000000;
#else
constexpr int kRandomCases = 100000;  // sanitizer and debug builds
#endif

// Lets tests compare doubles by representation: == takes 0.0 and -0.0 as equal, while their bits
// differ in the sign.
uint64_t BitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

class NumberTest : public testing::KernelSetTest {
 protected:
  // Takes the kernel as a pointer, so vnumber, vsigned and vunsigned share one setup. The returned
  // state still has Dbuf pointing into this call's stack, so callers may read the number fields
  // but must not follow Dbuf.
  JsonState Parse(void (*fn)(const TextRef*, int64_t*, JsonState*), std::string_view s,
                  int64_t* pos) const {
    Exact t(s);
    TextRef r = t.ref();
    char dbuf[MaxDigitNums];
    // Zeroed first, so a field that fn does not write compares as 0 in the tables.
    JsonState v{};
    v.Dbuf = dbuf;
    v.Dcap = MaxDigitNums;
    *pos = 0;
    fn(&r, pos, &v);
    return v;
  }
  std::string F64(double d) const {
    char out[64];
    // A returned length of 0 gives an empty string, which is what the table expects for NaN and
    // the infinities.
    return std::string(out, static_cast<size_t>(k().f64toa(out, d)));
  }
  std::string F32(float f) const {
    char out[64];
    return std::string(out, static_cast<size_t>(k().f32toa(out, f)));
  }
};

// The longest rows test rounding at a tie. The text ending in 203125 is exactly 1 + 2^-53, half
// way between 1.0 and the next double, and goes to the even 1.0; one more digit 1 tips it up to
// 1.0000000000000002. Half of the smallest subnormal is about 2.47032822920623272e-324, so the
// text with ...327 gives 0 and the one with ...328 gives 5e-324.
TEST_P(NumberTest, VnumberTable) {
  const double inf = std::numeric_limits<double>::infinity();
  // pos is where the kernel stops, also on an error: "1.x" fails at 2, where a digit had to come.
  // A leading 0 ends the integer, so "01" is 0 with position 1 and the rest is left unread. An
  // integer is expected in both Iv and Dv; a double leaves Iv at 0, as 9223372036854775808 does,
  // being one above INT64_MAX.
  struct Case {
    std::string text;
    int64_t vt;
    int64_t iv;
    double dv;
    int64_t pos;
  } cases[] = {
      {"0", V_INTEGER, 0, 0.0, 1},
      {"-0", V_INTEGER, 0, 0.0, 2},
      {"01", V_INTEGER, 0, 0.0, 1},
      {"0x", V_INTEGER, 0, 0.0, 1},
      {"123", V_INTEGER, 123, 123.0, 3},
      {"-123", V_INTEGER, -123, -123.0, 4},
      {"1.5", V_DOUBLE, 0, 1.5, 3},
      {"-0.0", V_DOUBLE, 0, -0.0, 4},
      {"0.0", V_DOUBLE, 0, 0.0, 3},
      {"0e5", V_DOUBLE, 0, 0.0, 3},
      {"1e5", V_DOUBLE, 0, 100000.0, 3},
      {"1E+2", V_DOUBLE, 0, 100.0, 4},
      {"9223372036854775807", V_INTEGER, INT64_MAX, 9223372036854775807.0, 19},
      {"9223372036854775808", V_DOUBLE, 0, 9.223372036854776e18, 19},
      {"-9223372036854775808", V_INTEGER, INT64_MIN, -9223372036854775808.0, 20},
      {"-9223372036854775809", V_DOUBLE, 0, -9.223372036854775809e18, 20},
      {"12345678901234567890123", V_DOUBLE, 0, 1.2345678901234568e22, 23},
      {"", Err(ERR_EOF), 0, 0, 0},
      {"-", Err(ERR_EOF), 0, 0, 1},
      {"1.", Err(ERR_EOF), 0, 0, 2},
      {"1e", Err(ERR_EOF), 0, 0, 2},
      {"1e+", Err(ERR_EOF), 0, 0, 3},
      {"+1", Err(ERR_INVALID_CHAR), 0, 0, 0},
      {".5", Err(ERR_INVALID_CHAR), 0, 0, 0},
      {"1.x", Err(ERR_INVALID_CHAR), 0, 0, 2},
      {"1ex", Err(ERR_INVALID_CHAR), 0, 0, 2},
      {"123x", V_INTEGER, 123, 123.0, 3},
      {"1.5.3", V_DOUBLE, 0, 1.5, 3},
      {"1e400", Err(ERR_FLOAT_INFINITY), 0, inf, 5},
      {"-1e400", Err(ERR_FLOAT_INFINITY), 0, -inf, 6},
      {"1e99999999999", Err(ERR_FLOAT_INFINITY), 0, inf, 13},
      {"1e-400", V_DOUBLE, 0, 0.0, 6},
      {"4.9e-324", V_DOUBLE, 0, 5e-324, 8},
      {"2.4703282292062327e-324", V_DOUBLE, 0, 0.0, 23},
      {"2.4703282292062328e-324", V_DOUBLE, 0, 5e-324, 23},
      {"1.00000000000000011102230246251565404236316680908203125", V_DOUBLE, 0, 1.0, 55},
      {"1.000000000000000111022302462515654042363166809082031251", V_DOUBLE, 0,
       1.0000000000000002, 56},
      {"1.7976931348623157e308", V_DOUBLE, 0, 1.7976931348623157e308, 22},
      {"1.7976931348623159e308", Err(ERR_FLOAT_INFINITY), 0, inf, 22},
      {"0.000000000000000000000000000000000000000000001e+45", V_DOUBLE, 0, 1.0, 51},
      {"123456789012345678901234567890e-30", V_DOUBLE, 0, 0.12345678901234568, 34},
  };
  for (const Case& c : cases) {
    int64_t pos;
    JsonState v = Parse(k().vnumber, c.text, &pos);
    EXPECT_EQ(v.Vt, c.vt) << c.text;
    EXPECT_EQ(v.Iv, c.iv) << c.text;
    // Compared as bits because the sign of zero matters: "-0.0" must give -0.0, but "-0" is an
    // integer and must give +0.0.
    EXPECT_EQ(BitsOf(v.Dv), BitsOf(c.dv)) << c.text << " gave " << v.Dv;
    EXPECT_EQ(v.Ep, 0) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
}

// The overflow positions follow from the step that fails. If adding a digit overflows, the
// position is that digit's index: 18446744073709551616 in vunsigned stops at 19. If the
// multiplication by ten before it already overflows, the position is one less:
// 184467440737095516150 also stops at 19, although the digit at 20 is the one that does not fit.
TEST_P(NumberTest, VsignedVunsignedTable) {
  // Iv is signed, so an unsigned result above INT64_MAX appears as its two's complement:
  // 18446744073709551615 is listed as -1 and 2^63 as INT64_MIN. vunsigned rejects a minus sign at
  // position 0, even for "-0".
  struct Case {
    std::string text;
    int64_t vt_signed, iv_signed, pos_signed;
    int64_t vt_unsigned, iv_unsigned, pos_unsigned;
  } cases[] = {
      {"9223372036854775807", V_INTEGER, INT64_MAX, 19, V_INTEGER, INT64_MAX, 19},
      {"9223372036854775808", Err(ERR_INTEGER_OVERFLOW), 0, 18, V_INTEGER, INT64_MIN, 19},
      {"-9223372036854775808", V_INTEGER, INT64_MIN, 20, Err(ERR_INVALID_NUMBER_FMT), 0, 0},
      {"92233720368547758070", Err(ERR_INTEGER_OVERFLOW), 0, 18, Err(ERR_INTEGER_OVERFLOW), 0, 18},
      {"18446744073709551615", Err(ERR_INTEGER_OVERFLOW), 0, 18, V_INTEGER, -1, 20},
      {"18446744073709551616", Err(ERR_INTEGER_OVERFLOW), 0, 18, Err(ERR_INTEGER_OVERFLOW), 0, 19},
      {"184467440737095516150", Err(ERR_INTEGER_OVERFLOW), 0, 18, Err(ERR_INTEGER_OVERFLOW), 0, 19},
      {"-7", V_INTEGER, -7, 2, Err(ERR_INVALID_NUMBER_FMT), 0, 0},
      {"-0", V_INTEGER, 0, 2, Err(ERR_INVALID_NUMBER_FMT), 0, 0},
      {"1.5", Err(ERR_INVALID_NUMBER_FMT), 0, 1, Err(ERR_INVALID_NUMBER_FMT), 0, 1},
      {"1e5", Err(ERR_INVALID_NUMBER_FMT), 0, 1, Err(ERR_INVALID_NUMBER_FMT), 0, 1},
      {"0.5", Err(ERR_INVALID_NUMBER_FMT), 0, 1, Err(ERR_INVALID_NUMBER_FMT), 0, 1},
      {"0e1", Err(ERR_INVALID_NUMBER_FMT), 0, 1, Err(ERR_INVALID_NUMBER_FMT), 0, 1},
      {"01", V_INTEGER, 0, 1, V_INTEGER, 0, 1},
      {"12x", V_INTEGER, 12, 2, V_INTEGER, 12, 2},
      {"", Err(ERR_EOF), 0, 0, Err(ERR_EOF), 0, 0},
      {"-", Err(ERR_EOF), 0, 1, Err(ERR_INVALID_NUMBER_FMT), 0, 0},
      {"x", Err(ERR_INVALID_CHAR), 0, 0, Err(ERR_INVALID_CHAR), 0, 0},
      {"-x", Err(ERR_INVALID_CHAR), 0, 1, Err(ERR_INVALID_NUMBER_FMT), 0, 0},
  };
  for (const Case& c : cases) {
    int64_t pos;
    JsonState v = Parse(k().vsigned, c.text, &pos);
    EXPECT_EQ(v.Vt, c.vt_signed) << "vsigned " << c.text;
    EXPECT_EQ(v.Iv, c.iv_signed) << "vsigned " << c.text;
    EXPECT_EQ(pos, c.pos_signed) << "vsigned " << c.text;
    // vnumber also fills Dv for an integer; vsigned must leave it at 0.
    EXPECT_EQ(v.Dv, 0.0);
    v = Parse(k().vunsigned, c.text, &pos);
    EXPECT_EQ(v.Vt, c.vt_unsigned) << "vunsigned " << c.text;
    EXPECT_EQ(v.Iv, c.iv_unsigned) << "vunsigned " << c.text;
    EXPECT_EQ(pos, c.pos_unsigned) << "vunsigned " << c.text;
  }
}

// Plain notation covers magnitudes from 1e-6 up to, but not including, 1e21; outside that the
// exponent form is used, so 1e20 is written out and 1e21 becomes "1e+21". Digits stop at the
// shortest text that reads back, and zeros fill the rest: 9223372036854775808 prints as
// 9223372036854776000.
TEST_P(NumberTest, F64toaTable) {
  struct Case {
    double v;
    std::string want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {2.5, "2.5"},
      {123.456, "123.456"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000"},
      {1e20, "100000000000000000000"},
      {1.2345678901234567e20, "123456789012345670000"},
      {9223372036854775808.0, "9223372036854776000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e23, "1e+23"},
      {1e100, "1e+100"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-7, "5e-7"},
      {1.23e-18, "1.23e-18"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.2345678901234567e-6, "-0.0000012345678901234567"},
      {9007199254740991.0, "9007199254740991"},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
      {-std::numeric_limits<double>::infinity(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(F64(c.v), c.want) << c.want;
  // One sign, "0.", five zeros and 17 digits make 1 + 2 + 5 + 17 = 25 bytes. That is one more than
  // a full exponent form such as -2.2250738585072014e-308, so a buffer sized for the exponent form
  // would be too small.
  EXPECT_EQ(F64(-1.2345678901234567e-6).size(), 25u);
}

// Shortest is meant in float precision: 0.1f must print as 0.1, while the same value widened to
// double would need 0.10000000149011612. Widening before printing would therefore break this
// table.
TEST_P(NumberTest, F32toaTable) {
  struct Case {
    float v;
    std::string want;
  } cases[] = {
      {0.1f, "0.1"},
      {16777216.0f, "16777216"},
      {123.456f, "123.456"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {1e-7f, "1e-7"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {std::numeric_limits<float>::quiet_NaN(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(F32(c.v), c.want) << c.want;
}

TEST_P(NumberTest, IntegerToText) {
  char out[32];
  struct Case {
    int64_t v;
    std::string want;
  } signed_cases[] = {{0, "0"}, {-1, "-1"}, {7, "7"}, {INT64_MIN, "-9223372036854775808"},
                      {INT64_MAX, "9223372036854775807"}, {-1000000, "-1000000"}};
  for (const Case& c : signed_cases) {
    EXPECT_EQ(std::string(out, static_cast<size_t>(k().i64toa(out, c.v))), c.want);
  }
  EXPECT_EQ(std::string(out, static_cast<size_t>(k().u64toa(out, UINT64_MAX))),
            "18446744073709551615");
  EXPECT_EQ(std::string(out, static_cast<size_t>(k().u64toa(out, 0))), "0");
  // Around every power of ten (where the digit groups change), both signs: exactly the digits
  // are written, nothing past them.
  std::vector<uint64_t> edges = {UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63, (uint64_t{1} << 63) - 1};
  // The bound keeps 10 * p within 64 bits. The last p is 10^18, so 10^19 itself is added after the
  // loop. For p = 100 the edges are 99, 100, 101, 199 and 999, the last one twice.
  for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10) {
    for (uint64_t d : {p - 1, p, p + 1, 2 * p - 1, 9 * p + (p - 1), 10 * p - 1}) edges.push_back(d);
  }
  edges.push_back(uint64_t{10000000000000000000u});
  for (uint64_t u : edges) {
    char want[32];
    auto r = std::to_chars(want, want + 32, u);
    // The filler exposes a write just past the text: out[n] must still be '#' after the call.
    std::memset(out, '#', sizeof out);
    int64_t n = k().u64toa(out, u);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(want, r.ptr));
    EXPECT_EQ(out[n], '#') << u;
    for (int64_t sign : {1, -1}) {
      // The negation is done on the unsigned value, where it wraps; negating an int64_t would
      // overflow for u = 2^63. Edges above INT64_MAX become some other signed number, which does
      // no harm because to_chars prints the same s.
      int64_t s = static_cast<int64_t>(sign > 0 ? u : 0 - u);
      r = std::to_chars(want, want + 32, s);
      std::memset(out, '#', sizeof out);
      n = k().i64toa(out, s);
      EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(want, r.ptr));
      EXPECT_EQ(out[n], '#') << s;
    }
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; i++) {
    // The shift by 0 to 63 bits spreads the values over the digit lengths; unshifted, about 95 in
    // 100 would have 19 or 20 digits.
    uint64_t u = rng() >> (rng() % 64);
    char want[32];
    auto r = std::to_chars(want, want + 32, u);
    EXPECT_EQ(std::string(out, static_cast<size_t>(k().u64toa(out, u))), std::string(want, r.ptr));
    int64_t s = static_cast<int64_t>(u) * ((i & 1) ? -1 : 1);
    r = std::to_chars(want, want + 32, s);
    EXPECT_EQ(std::string(out, static_cast<size_t>(k().i64toa(out, s))), std::string(want, r.ptr));
  }
}

// Every eight-digit group (a stride through all values below 10^8 that meets every four-digit
// half many times), written alone and as the low group of a longer number.
TEST_P(NumberTest, EightDigitGroups) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Neither stride shares a factor with 10, so the low four digits pass through all 10000 values.
  // A stride of 13 visits about 7.7 million values of v, and 997 about 100 thousand.
  constexpr uint64_t kStride = 997;
#else
  constexpr uint64_t kStride = 13;
#endif
  char out[32], want[32];
  for (uint64_t v = 0; v < 100000000; v += kStride) {
    // Leading zeros of v vanish when it stands alone but must be written inside a longer number: v
    // = 13 gives "13", then "123456780000000013" with 18 digits and "9999999900000013" with 16.
    for (uint64_t x : {v, uint64_t{123456780000000000} + v, uint64_t{99999999} * 100000000 + v}) {
      auto r = std::to_chars(want, want + 32, x);
      const int64_t n = k().u64toa(out, x);
      if (std::string_view(out, static_cast<size_t>(n)) != std::string_view(want, static_cast<size_t>(r.ptr - want))) {
        FAIL() << x << " written as " << std::string(out, static_cast<size_t>(n));
      }
    }
  }
}

// A random JSON number text: digits of varied length, optional fraction and exponent.
std::string RandomNumberText(std::mt19937_64& rng) {
  std::string s;
  if (rng() % 2) s += '-';
  auto digits = [&](int n, bool lead_nonzero) {
    for (int i = 0; i < n; i++) {
      int d = static_cast<int>(rng() % 10);
      // A leading zero would end the JSON integer after one digit, and the callers' check that the
      // whole text was read would fail.
      if (i == 0 && lead_nonzero && d == 0) d = 1;
      s += static_cast<char>('0' + d);
    }
  };
  // Up to 23 digits, so integer parts run well past the 19 digits of INT64_MAX. A count of 0
  // stands for the integer part "0".
  int int_digits = static_cast<int>(rng() % 24);
  if (int_digits == 0) {
    s += '0';
  } else {
    digits(int_digits, true);
  }
  // An integer part of 0 always gets a fraction, so a bare "0" or "-0" does not come up here; the
  // tables hold those.
  if (rng() % 2 || int_digits == 0) {
    s += '.';
    // At least one digit, since "1." is an error and not a number.
    digits(1 + static_cast<int>(rng() % 24), false);
  }
  if (rng() % 2) {
    s += (rng() % 2) ? 'e' : 'E';
    int sign = static_cast<int>(rng() % 3);
    if (sign == 1) s += '+';
    if (sign == 2) s += '-';
    // Exponents reach 339 in both directions, beyond the double range, so overflow to infinity and
    // underflow to zero both occur.
    s += std::to_string(rng() % 340);
  }
  return s;
}

TEST_P(NumberTest, VnumberMatchesFromChars) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < kRandomCases; i++) {
    std::string text = RandomNumberText(rng);
    int64_t pos;
    JsonState v = Parse(k().vnumber, text, &pos);
    ASSERT_EQ(pos, static_cast<int64_t>(text.size())) << text;
    double want = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), want);
    // from_chars stores no value when the result is out of range, whether too large or too small.
    // strtod tells the two apart: infinity with its sign for the first, a zero or tiny value for
    // the second.
    if (r.ec == std::errc::result_out_of_range) want = std::strtod(text.c_str(), nullptr);
    if (v.Vt == V_INTEGER) {
      int64_t iv = 0;
      auto ri = std::from_chars(text.data(), text.data() + text.size(), iv);
      // A range error here would mean that vnumber called a text V_INTEGER although it does not
      // fit int64_t.
      ASSERT_EQ(ri.ec, std::errc()) << text;
      ASSERT_EQ(v.Iv, iv) << text;
      ASSERT_EQ(v.Dv, want) << text;
      continue;
    }
    // Infinity is reported as an error, yet Dv must still hold it with the right sign, as the bit
    // comparison below checks.
    if (std::isinf(want)) {
      ASSERT_EQ(v.Vt, Err(ERR_FLOAT_INFINITY)) << text;
    } else {
      ASSERT_EQ(v.Vt, V_DOUBLE) << text;
    }
    ASSERT_EQ(BitsOf(v.Dv), BitsOf(want)) << text << ": got " << v.Dv << " want " << want;
  }
}

// Integers of 19 and 20 digits past the signed range (CRC-64 values, for one) read as the
// nearest double, ties to even: around 2^63 and 2^64, half way between two doubles and at
// random.
TEST_P(NumberTest, VnumberLongIntegersMatchFromChars) {
  // Two of the ties: 9223372036854776832 is 2^63 + 1024 and goes down to the even 2^63, while
  // 9223372036854776833 goes up to 2^63 + 2048. 18446744073709550592 is 2^64 - 1024 and goes up to
  // 2^64, because the double below it is odd.
  std::vector<std::string> texts = {
      "9223372036854775808",  "9223372036854776832",  "9223372036854776833",
      "9223372036854777856",  "9223372036854777855",  "18446744073709551615",
      "18446744073709549568", "18446744073709550592", "18446744073709550591",
      "18446744073709551616", "18446744073709551617", "99999999999999999999",
      "10000000000000000000", "10000000000000001024", "10000000000000003072",
      "-9223372036854775809", "-18446744073709551615", "-12345678901234567890",
  };
  std::mt19937_64 rng(64);
  for (int i = 0; i < 20000; i++) {
    const uint64_t v = rng() | (uint64_t{1} << 63);
    // Half of them half way between two doubles (the spacing there is 2^11).
    const uint64_t w = i % 2 ? v : (v & ~uint64_t{0x7ff}) | 0x400;
    // The sign follows i % 3 and the kind of value i % 2, so ties and plain values both occur with
    // either sign.
    texts.push_back((i % 3 ? "" : "-") + std::to_string(w));
  }
  for (const std::string& text : texts) {
    int64_t pos;
    JsonState v = Parse(k().vnumber, text, &pos);
    ASSERT_EQ(pos, static_cast<int64_t>(text.size())) << text;
    double want = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), want).ec, std::errc())
        << text;
    ASSERT_EQ(v.Vt, V_DOUBLE) << text;
    ASSERT_EQ(BitsOf(v.Dv), BitsOf(want)) << text << ": got " << v.Dv << " want " << want;
  }
}

TEST_P(NumberTest, VnumberReadsBackPrintedDoubles) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < kRandomCases / 4; i++) {
    double d;
    do {
      uint64_t b = rng();
      std::memcpy(&d, &b, 8);
    } while (!std::isfinite(d));
    char buf[64];
    // Both formats give at least 17 significant digits, enough to identify a double, so the same
    // bits must come back. "%.25e" gives 26 digits, more than 64 bits can hold, so the digits past
    // those must not spoil the rounding.
    int n = std::snprintf(buf, sizeof buf, (i & 1) ? "%.17g" : "%.25e", d);
    int64_t pos;
    JsonState v = Parse(k().vnumber, std::string_view(buf, static_cast<size_t>(n)), &pos);
    ASSERT_EQ(BitsOf(v.Dv), BitsOf(d)) << buf;
  }
}

// The shortest digits and point position of a decimal text: value = 0.D x 10^P.
std::pair<std::string, int> Normalize(std::string_view s) {
  // The sign is dropped here; the callers check the value by reading the text back.
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  std::string digits;
  int point = 0;
  bool seen_point = false;
  size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; i++) {
    if (s[i] == '.') {
      seen_point = true;
      continue;
    }
    // Leading zeros are not part of D, but each one after the point lowers P: "0.0012" gives D =
    // 12 and P = -2, the same as "1.2e-3", where P is 1 - 3.
    if (digits.empty() && s[i] == '0') {
      if (seen_point) point--;
      continue;
    }
    digits += s[i];
    if (!seen_point) point++;
  }
  // stoi accepts either sign, so "1e+21" gives P = 1 + 21 = 22. The number written out has 22
  // digits before the point and gives the same P, once its trailing zeros are removed below.
  if (i < s.size()) point += std::stoi(std::string(s.substr(i + 1)));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return {digits, point};
}

TEST_P(NumberTest, F64toaIsShortestAndRoundTrips) {
  std::mt19937_64 rng(4242);
  for (int i = 0; i < kRandomCases; i++) {
    double d;
    // Infinities and NaN are drawn again, because they print as empty text and cannot be read
    // back.
    do {
      uint64_t b = rng();
      // Every third case keeps the sign and fraction bits and sets the exponent field to 0 to
      // 2046. Field 0 gives subnormals; 2047, which marks infinity and NaN, is left out.
      if (i % 3 == 0) b &= 0x800fffffffffffffull | (static_cast<uint64_t>(rng() % 2047) << 52);
      std::memcpy(&d, &b, 8);
    } while (!std::isfinite(d));
    std::string got = F64(d);
    double back = 0;
    auto r = std::from_chars(got.data(), got.data() + got.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << got;
    ASSERT_EQ(r.ptr, got.data() + got.size()) << got;
    ASSERT_EQ(BitsOf(back), BitsOf(d)) << got;
    char want[64];
    // Without a precision, to_chars writes the fewest digits that read back and, among those, the
    // ones nearest to the value. Equal normal forms thus show that the kernel chose the same
    // digits, not merely as few.
    auto w = std::to_chars(want, want + 64, d, std::chars_format::scientific);
    ASSERT_EQ(Normalize(got), Normalize(std::string_view(want, static_cast<size_t>(w.ptr - want))))
        << got << " vs " << std::string(want, w.ptr);
  }
}

TEST_P(NumberTest, F32toaIsShortestAndRoundTrips) {
  std::mt19937_64 rng(777);
  for (int i = 0; i < kRandomCases; i++) {
    float f;
    do {
      uint32_t b = static_cast<uint32_t>(rng());
      std::memcpy(&f, &b, 4);
    } while (!std::isfinite(f));
    std::string got = F32(f);
    // Read back as a float, so the text is rounded once, straight to float precision.
    float back = 0;
    auto r = std::from_chars(got.data(), got.data() + got.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << got;
    ASSERT_EQ(back, f) << got;
    char want[64];
    auto w = std::to_chars(want, want + 64, f, std::chars_format::scientific);
    ASSERT_EQ(Normalize(got), Normalize(std::string_view(want, static_cast<size_t>(w.ptr - want))))
        << got << " vs " << std::string(want, w.ptr);
  }
}

// Each entry of AllSets() becomes one instance of every NumberTest case, and SetName labels it.
INSTANTIATE_TEST_SUITE_P(Sets, NumberTest, ::testing::ValuesIn(testing::AllSets()),
                         testing::SetName);

}  // namespace
}  // namespace brisa::internal::native
