/*
 * Runs the text conversions of this library against fixed tables of inputs and expected outputs.
 * Most parser tables hold the whole error message next to the wanted value; a loop calls the
 * function, compares the message first and reads the value only when the result is ok. The
 * formatting and quoting tests compare strings, then feed some of that output back through
 * ParseFloat and Unquote to prove that nothing is lost on the way. The tests keep no state between
 * them, so they can run in any order.
 */
#include "lib/base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/base/panic.h"

namespace base {
namespace {

// The error text of a result, or "" for a value.
template <class T>
std::string ErrText(const Result<T>& r) {
  // The empty string can stand for success because the failures in these tables have a non-empty
  // message. One comparison then checks both whether the call failed and why.
  return r.ok() ? std::string() : r.err().Message();
}

// One row for ParseInt. In a row that expects an error, want is a placeholder and is not compared.
struct IntCase {
  std::string in;
  // With 0 the prefix of the text picks the base, so "017" gives 1*8 + 7 = 15; with 8 the same
  // value is written "17".
  int base;
  // The width the value must fit: 8 admits -128 to 127. The row with 0 accepts the largest
  // int64_t, so there 0 acts as 64.
  int bits;
  int64_t want;
  std::string err;  // Go's error text; empty for success
};

TEST(ParseInt, Table) {
  // The negative limit lies one further from zero than the positive one, so "-128" fits 8 bits
  // while "128" does not. Letters count on from 10 in either case: "zz" in base 36 is 35*36 + 35 =
  // 1295.
  const std::vector<IntCase> cases = {
      {"0", 10, 64, 0, ""},
      {"-0", 10, 64, 0, ""},
      {"+5", 10, 64, 5, ""},
      {"12345", 10, 64, 12345, ""},
      {"-9223372036854775808", 10, 64, std::numeric_limits<int64_t>::min(), ""},
      {"9223372036854775807", 10, 64, std::numeric_limits<int64_t>::max(), ""},
      {"9223372036854775808", 10, 64, 0,
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 10, 64, 0,
       "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"12a", 10, 64, 0, "strconv.ParseInt: parsing \"12a\": invalid syntax"},
      {"", 10, 64, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"+", 10, 64, 0, "strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"-", 10, 64, 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {" 1", 10, 64, 0, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      // The first fault decides: an overflow before a bad character is a range error.
      {"99999999999999999999x", 10, 64, 0,
       "strconv.ParseInt: parsing \"99999999999999999999x\": value out of range"},
      // Limits per bit size.
      {"127", 10, 8, 127, ""},
      {"128", 10, 8, 0, "strconv.ParseInt: parsing \"128\": value out of range"},
      {"-128", 10, 8, -128, ""},
      {"-129", 10, 8, 0, "strconv.ParseInt: parsing \"-129\": value out of range"},
      {"32767", 10, 16, 32767, ""},
      {"32768", 10, 16, 0, "strconv.ParseInt: parsing \"32768\": value out of range"},
      {"-2147483648", 10, 32, -2147483648LL, ""},
      {"2147483648", 10, 32, 0, "strconv.ParseInt: parsing \"2147483648\": value out of range"},
      {"9223372036854775807", 10, 0, std::numeric_limits<int64_t>::max(), ""},
      // Base 0: prefixes and underscores.
      {"0x1F", 0, 64, 31, ""},
      {"0X1f", 0, 64, 31, ""},
      {"-0x10", 0, 64, -16, ""},
      {"0b101", 0, 64, 5, ""},
      {"0o17", 0, 64, 15, ""},
      {"017", 0, 64, 15, ""},
      {"0", 0, 64, 0, ""},
      {"08", 0, 64, 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"0x", 0, 64, 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"1_000", 0, 64, 1000, ""},
      {"0x_1F", 0, 64, 31, ""},
      {"0_17", 0, 64, 15, ""},
      {"-1_0", 0, 64, -10, ""},
      {"_12", 0, 64, 0, "strconv.ParseInt: parsing \"_12\": invalid syntax"},
      {"12_", 0, 64, 0, "strconv.ParseInt: parsing \"12_\": invalid syntax"},
      {"1__2", 0, 64, 0, "strconv.ParseInt: parsing \"1__2\": invalid syntax"},
      {"0x8000000000000000", 0, 64, 0,
       "strconv.ParseInt: parsing \"0x8000000000000000\": value out of range"},
      // Explicit bases take no prefix and no underscores.
      {"1_000", 10, 64, 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"0xff", 16, 64, 0, "strconv.ParseInt: parsing \"0xff\": invalid syntax"},
      {"ff", 16, 64, 255, ""},
      {"101", 2, 64, 5, ""},
      {"2", 2, 64, 0, "strconv.ParseInt: parsing \"2\": invalid syntax"},
      {"zz", 36, 64, 1295, ""},
      {"ZZ", 36, 64, 1295, ""},
      {"17", 8, 64, 15, ""},
      // Bad arguments.
      {"1", 1, 64, 0, "strconv.ParseInt: parsing \"1\": invalid base 1"},
      {"1", 37, 64, 0, "strconv.ParseInt: parsing \"1\": invalid base 37"},
      {"1", 10, 65, 0, "strconv.ParseInt: parsing \"1\": invalid bit size 65"},
      {"-1", 10, -1, 0, "strconv.ParseInt: parsing \"-1\": invalid bit size -1"},
  };
  for (const IntCase& c : cases) {
    Result<int64_t> r = ParseInt(c.in, c.base, c.bits);
    // Base and bits are printed because the input alone does not identify a row: "1" appears with
    // bases 1, 37 and 10. EXPECT lets the loop go on, so one run reports the other bad rows too.
    EXPECT_EQ(ErrText(r), c.err) << Quote(c.in) << " base " << c.base << " bits " << c.bits;
    // A failed result has no value to read, so the dereference must stay behind this check.
    if (r.ok()) {
      EXPECT_EQ(*r, c.want) << Quote(c.in);
    }
  }
}

// Unlike ParseInt, this parser takes no sign at all: both "-1" and "+1" are syntax errors, not
// range errors.
TEST(ParseUint, Table) {
  struct Case {
    std::string in;
    int base;
    int bits;
    // Unsigned, since the largest input, 18446744073709551615, does not fit the int64_t of
    // IntCase.
    uint64_t want;
    std::string err;
  };
  // Widths need not be those of a C++ type: in 1 bit "1" fits and "2" is out of range. With base
  // 0, "0b1_1" is binary 11, which is 3.
  const std::vector<Case> cases = {
      {"18446744073709551615", 10, 64, std::numeric_limits<uint64_t>::max(), ""},
      {"18446744073709551616", 10, 64, 0,
       "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
      {"0xFFFFFFFFFFFFFFFF", 0, 64, std::numeric_limits<uint64_t>::max(), ""},
      {"-1", 10, 64, 0, "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"+1", 10, 64, 0, "strconv.ParseUint: parsing \"+1\": invalid syntax"},
      {"255", 10, 8, 255, ""},
      {"256", 10, 8, 0, "strconv.ParseUint: parsing \"256\": value out of range"},
      {"1", 10, 1, 1, ""},
      {"2", 10, 1, 0, "strconv.ParseUint: parsing \"2\": value out of range"},
      {"0b1_1", 0, 64, 3, ""},
      {"", 10, 64, 0, "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"1", 0, 0, 1, ""},
      {"1", 40, 64, 0, "strconv.ParseUint: parsing \"1\": invalid base 40"},
  };
  for (const Case& c : cases) {
    Result<uint64_t> r = ParseUint(c.in, c.base, c.bits);
    EXPECT_EQ(ErrText(r), c.err) << Quote(c.in);
    if (r.ok()) {
      EXPECT_EQ(*r, c.want) << Quote(c.in);
    }
  }
}

// Atoi reads decimal only, so "0x10" is a syntax error. Its messages must name Atoi, not any
// parser it may rely on.
TEST(Atoi, Table) {
  struct Case {
    std::string in;
    // The limits in the rows are those of a 32-bit int: 2147483648 is 2^31, one past the largest
    // value.
    int want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"123", 123, ""},
      {"-2147483648", std::numeric_limits<int>::min(), ""},
      {"+7", 7, ""},
      {"2147483648", 0, "strconv.Atoi: parsing \"2147483648\": value out of range"},
      {"12a", 0, "strconv.Atoi: parsing \"12a\": invalid syntax"},
      {"", 0, "strconv.Atoi: parsing \"\": invalid syntax"},
      {"0x10", 0, "strconv.Atoi: parsing \"0x10\": invalid syntax"},
  };
  for (const Case& c : cases) {
    Result<int> r = Atoi(c.in);
    EXPECT_EQ(ErrText(r), c.err) << Quote(c.in);
    if (r.ok()) {
      EXPECT_EQ(*r, c.want) << Quote(c.in);
    }
  }
}

TEST(NumError, TypedAndFoundThroughWrapping) {
  Result<int64_t> r = ParseInt("x9", 10, 64);
  ASSERT_FALSE(r.ok());
  // Wrapping puts the new text and ": " in front, while the checks below still find the original
  // error and its cause inside.
  Error wrapped = Wrap(r.err(), "reading port");
  EXPECT_EQ(wrapped.Message(), "reading port: strconv.ParseInt: parsing \"x9\": invalid syntax");
  EXPECT_TRUE(Is(wrapped, ErrSyntax));
  EXPECT_FALSE(Is(wrapped, ErrRange));
  const NumError* ne = As<NumError>(wrapped);
  // Fatal on purpose: the lines below dereference the pointer, so the test must stop here if no
  // NumError was found.
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->Func, "ParseInt");
  EXPECT_EQ(ne->Num, "x9");
  // The cause is ErrSyntax itself, so callers can compare it directly here or search for it with
  // Is from the outside.
  EXPECT_EQ(ne->Err, ErrSyntax);
  // 300 is above 255, the largest 8-bit value; 1e400 on the next line is above the largest double,
  // about 1.8e308.
  EXPECT_TRUE(Is(ParseUint("300", 10, 8).err(), ErrRange));
  EXPECT_TRUE(Is(ParseFloat("1e400", 64).err(), ErrRange));
  // The input is quoted Go's way in the text.
  EXPECT_EQ(ParseInt("a\n\xff", 10, 64).err().Message(),
            "strconv.ParseInt: parsing \"a\\n\\xff\": invalid syntax");
}

TEST(ParseFloat, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    int bits;
    // Held as a double for 32-bit rows as well. Those rows widen a float, because 1.1f widened is
    // not the same number as the double 1.1.
    double want;
    std::string err;
  };
  // Too large is an error, but too small rounds quietly. The smallest positive double is 2^-1074,
  // printed 5e-324: "0x1p-1075" is exactly half of it and the tie goes to the even neighbour, 0,
  // while "0x1.1p-1075" is just over half and rounds up. At the top, "0x1.fffffffffffff8p1023"
  // lies halfway between the largest double and 2^1024, so it rounds up and out of range.
  const std::vector<Case> cases = {
      {"1", 64, 1, ""},
      {"+1", 64, 1, ""},
      {"-1", 64, -1, ""},
      {"0.1", 64, 0.1, ""},
      {".5", 64, 0.5, ""},
      {"5.", 64, 5, ""},
      {"1e23", 64, 1e23, ""},
      {"1E23", 64, 1e23, ""},
      {"100000000000000016777215", 64, 1.0000000000000001e+23, ""},
      {"1.7976931348623157e308", 64, std::numeric_limits<double>::max(), ""},
      {"4e-324", 64, 5e-324, ""},
      {"1e-320", 64, 1e-320, ""},
      {"2e-324", 64, 0, ""},
      {"1e-400", 64, 0, ""},
      {"0e999999", 64, 0, ""},
      {"1e309", 64, 0, "strconv.ParseFloat: parsing \"1e309\": value out of range"},
      {"1.7976931348623159e308", 64, 0,
       "strconv.ParseFloat: parsing \"1.7976931348623159e308\": value out of range"},
      {"inf", 64, inf, ""},
      {"+Inf", 64, inf, ""},
      {"-infinity", 64, -inf, ""},
      {"INFINITY", 64, inf, ""},
      {"infinit", 64, 0, "strconv.ParseFloat: parsing \"infinit\": invalid syntax"},
      {"+nan", 64, 0, "strconv.ParseFloat: parsing \"+nan\": invalid syntax"},
      {"nanx", 64, 0, "strconv.ParseFloat: parsing \"nanx\": invalid syntax"},
      // Underscores between digits, as in Go literals.
      {"1_000.5", 64, 1000.5, ""},
      {"1_23.50_0_0e+1_2", 64, 1.235e14, ""},
      {"_1", 64, 0, "strconv.ParseFloat: parsing \"_1\": invalid syntax"},
      {"1__0", 64, 0, "strconv.ParseFloat: parsing \"1__0\": invalid syntax"},
      {"1_", 64, 0, "strconv.ParseFloat: parsing \"1_\": invalid syntax"},
      // Hexadecimal mantissas need their p exponent.
      {"0x1p-2", 64, 0.25, ""},
      {"0x1.8p1", 64, 3, ""},
      {"0X1P+2", 64, 4, ""},
      {"-0x.8p1", 64, -1, ""},
      {"0x_1p0", 64, 1, ""},
      {"0x1.fffffffffffffp1023", 64, std::numeric_limits<double>::max(), ""},
      {"0x1.fffffffffffff8p1023", 64, 0,
       "strconv.ParseFloat: parsing \"0x1.fffffffffffff8p1023\": value out of range"},
      {"0x1p-1074", 64, 5e-324, ""},
      {"0x1p-1075", 64, 0, ""},
      {"0x1.1p-1075", 64, 5e-324, ""},
      {"0x1", 64, 0, "strconv.ParseFloat: parsing \"0x1\": invalid syntax"},
      {"0x1p", 64, 0, "strconv.ParseFloat: parsing \"0x1p\": invalid syntax"},
      {"0x", 64, 0, "strconv.ParseFloat: parsing \"0x\": invalid syntax"},
      // Malformed.
      {"", 64, 0, "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"1e", 64, 0, "strconv.ParseFloat: parsing \"1e\": invalid syntax"},
      {"1e+", 64, 0, "strconv.ParseFloat: parsing \"1e+\": invalid syntax"},
      {"1x", 64, 0, "strconv.ParseFloat: parsing \"1x\": invalid syntax"},
      {".", 64, 0, "strconv.ParseFloat: parsing \".\": invalid syntax"},
      {"e5", 64, 0, "strconv.ParseFloat: parsing \"e5\": invalid syntax"},
      {"1.2.3", 64, 0, "strconv.ParseFloat: parsing \"1.2.3\": invalid syntax"},
      {" 1", 64, 0, "strconv.ParseFloat: parsing \" 1\": invalid syntax"},
      // 32-bit results are rounded as floats.
      {"1.1", 32, static_cast<double>(1.1f), ""},
      {"3.4028235e38", 32, static_cast<double>(std::numeric_limits<float>::max()), ""},
      {"1e39", 32, 0, "strconv.ParseFloat: parsing \"1e39\": value out of range"},
      {"0x1p-149", 32, static_cast<double>(std::numeric_limits<float>::denorm_min()), ""},
      {"0x1p128", 32, 0, "strconv.ParseFloat: parsing \"0x1p128\": value out of range"},
  };
  for (const Case& c : cases) {
    Result<double> r = ParseFloat(c.in, c.bits);
    EXPECT_EQ(ErrText(r), c.err) << Quote(c.in) << " bits " << c.bits;
    if (r.ok()) {
      // Compared exactly, with no tolerance, since the result must be the correctly rounded one
      // down to the last bit.
      EXPECT_EQ(*r, c.want) << Quote(c.in);
    }
  }
  // NaN is not equal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*ParseFloat("nan", 64)));
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN", 32)));
  // -0.0 == 0.0 holds, so the comparison in the loop would miss a lost sign; only signbit shows
  // it. The next line checks that a value rounded down to zero keeps its sign too.
  EXPECT_TRUE(std::signbit(*ParseFloat("-0", 64)));
  EXPECT_TRUE(std::signbit(*ParseFloat("-1e-400", 64)));
}

// A decimal whose long mantissa moves its point far from the exponent's value is past the range
// on the side of the exponent's whole value, not of the part of it (its first digits up to 10,000)
// that the point's position counts.
TEST(ParseFloat, PastTheRangeBySideOfTheWholeExponent) {
  // Each zero shifts the point by one. In "0." + z + "1e200310" the digit 1 is at decimal place
  // 200001, so the value is 10^(200310 - 200001) = 1e309, too large. Were the exponent cut off
  // near 10,000, the same text would look tiny and give 0 instead of a range error.
  const std::string z(200000, '0');
  struct Case {
    std::string in;
    int bits;
    double want;
    // A flag takes the place of the message, which would repeat an input of more than 200,000
    // characters.
    bool range;
  };
  const std::vector<Case> cases = {
      {"0." + z + "1e200310", 64, 0, true},        // 1e309
      {"0." + z + "1e+00000200310", 64, 0, true},  // the same, its exponent padded
      {"1" + z + "e-200330", 64, 0, false},        // 1e-330
      {"-1" + z + "e-00200330", 64, -0.0, false},
      {"0." + z + "1e200001", 64, 1, false},
      {"1" + z + "e-200000", 64, 1, false},
      {"1" + z + "e-199700", 64, 1e300, false},
      {"0." + z + "1e200040", 32, 0, true},  // 1e39
      {"1" + z + "e-200046", 32, 0, false},  // 1e-46
  };
  for (const Case& c : cases) {
    Result<double> r = ParseFloat(c.in, c.bits);
    // Keeps failure output short by showing only the two ends of the input. The input must have at
    // least 12 characters, or the subtraction wraps round and substr throws.
    const std::string name = c.in.substr(0, 4) + "..." + c.in.substr(c.in.size() - 12);
    if (c.range) {
      // The && matters: err() is asked for only once the result is known to be a failure.
      EXPECT_TRUE(!r.ok() && Is(r.err(), ErrRange)) << name << " bits " << c.bits;
      continue;
    }
    ASSERT_TRUE(r.ok()) << name << " bits " << c.bits << ": refused";
    EXPECT_EQ(*r, c.want) << name;
    // Needed for the row that wants -0.0, because the comparison above treats both zeros as equal.
    EXPECT_EQ(std::signbit(*r), std::signbit(c.want)) << name;
  }
}

TEST(ParseBool, Table) {
  // The result is dereferenced without a check, so these spellings must parse. Besides the digit,
  // a word or its first letter is accepted in lower case or upper case, and the word also with a
  // leading capital.
  for (const char* s : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(*ParseBool(s)) << s;
  for (const char* s : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_FALSE(*ParseBool(s)) << s;
  EXPECT_EQ(ParseBool("yes").err().Message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_EQ(ParseBool("").err().Message(), "strconv.ParseBool: parsing \"\": invalid syntax");
  EXPECT_EQ(FormatBool(true), "true");
  EXPECT_EQ(FormatBool(false), "false");
}

TEST(FormatInt, Table) {
  EXPECT_EQ(FormatInt(0, 10), "0");
  // The sign goes in front of the digits of the magnitude: 255 = 15*16 + 15, hence "ff", not a
  // two's complement pattern.
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  EXPECT_EQ(FormatInt(35, 36), "z");
  // The magnitude of this value, 2^63, has no int64_t form, so a formatter that simply negates its
  // argument would overflow here. In base 2 it is a 1 and 63 zeros.
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min(), 2), "-1" + std::string(63, '0'));
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max(), 10), "18446744073709551615");
  EXPECT_EQ(Itoa(-42), "-42");
  std::string out = "n=";
  // Appends to what the string already holds; the "n=" must survive.
  AppendInt(out, 7, 8);
  EXPECT_EQ(out, "n=7");
  // A base outside 2 to 36 throws here, whereas the parsers report it as an ordinary error in
  // their result.
  EXPECT_THROW(FormatInt(1, 1), Panic);
  EXPECT_THROW(FormatUint(1, 37), Panic);
}

TEST(FormatFloat, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double f;
    char fmt;
    // -1 asks for the fewest digits that still read back as the same value. Otherwise it counts
    // digits after the point, or significant digits for 'g'.
    int prec;
    // With 32 the value is first rounded to a float: 16777217 is 2^24 + 1, which a float cannot
    // hold, so the row expects 16777216.
    int bits;
    std::string want;
  };
  // Ties round to even: 1.5 and 2.5 with no decimals both give "2", and -1.5 as 'x' with none
  // gives -0x1p+01, that is -2. 'g' turns to exponent form once the exponent reaches the
  // precision, so 100 with 2 digits is "1e+02". 'b' prints an integer mantissa and a power of two:
  // 2^52 times 2^-52 is 1. An unknown format letter yields a percent sign and that letter, not an
  // error.
  const std::vector<Case> cases = {
      {1, 'g', -1, 64, "1"},
      {1e21, 'g', -1, 64, "1e+21"},
      {1e20, 'f', -1, 64, "100000000000000000000"},
      {0.1, 'e', -1, 64, "1e-01"},
      {123456789, 'e', 3, 64, "1.235e+08"},
      {1.5, 'f', 0, 64, "2"},
      {2.5, 'f', 0, 64, "2"},
      {-0.0, 'g', -1, 64, "-0"},
      {-0.0001, 'f', 2, 64, "-0.00"},
      {0, 'e', 2, 64, "0.00e+00"},
      {1.0 / 3, 'g', 5, 64, "0.33333"},
      {100, 'g', 2, 64, "1e+02"},
      {1e-5, 'g', -1, 64, "1e-05"},
      {123.456, 'G', -1, 64, "123.456"},
      {1e100, 'E', -1, 64, "1E+100"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {std::numeric_limits<double>::max(), 'g', -1, 64, "1.7976931348623157e+308"},
      {1e23, 'g', 17, 64, "9.9999999999999992e+22"},
      {1e23, 'e', -1, 64, "1e+23"},
      {0.000001234, 'g', -1, 64, "1.234e-06"},
      {12345678, 'g', -1, 64, "1.2345678e+07"},
      {1.5, 'e', 20, 64, "1.50000000000000000000e+00"},
      {0.1, 'f', 20, 64, "0.10000000000000000555"},
      {0.1, 'g', -1, 32, "0.1"},
      {static_cast<double>(0.1f), 'g', -1, 64, "0.10000000149011612"},
      {16777217, 'f', -1, 32, "16777216"},
      {1, 'b', -1, 64, "4503599627370496p-52"},
      {1, 'b', -1, 32, "8388608p-23"},
      {1, 'x', -1, 64, "0x1p+00"},
      {3, 'x', -1, 64, "0x1.8p+01"},
      {1, 'X', 3, 64, "0X1.000P+00"},
      {0, 'x', -1, 64, "0x0p+00"},
      {-1.5, 'x', 0, 64, "-0x1p+01"},
      {1e300, 'x', -1, 64, "0x1.7e43c8800759cp+996"},
      {5e-324, 'x', -1, 64, "0x1p-1074"},
      {inf, 'g', -1, 64, "+Inf"},
      {-inf, 'f', 3, 64, "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), 'e', -1, 64, "NaN"},
      {1, 'z', -1, 64, "%z"},
  };
  for (const Case& c : cases) {
    // Text is compared, not numbers, so NaN and -0 can be rows like the others.
    EXPECT_EQ(FormatFloat(c.f, c.fmt, c.prec, c.bits), c.want)
        << c.f << " " << c.fmt << " " << c.prec << " " << c.bits;
  }
  // Shortest forms read back exactly.
  for (double f : {0.1, 1.0 / 3, 2.0 / 3, 1e-310, 123456.789e200, 9007199254740993.0}) {
    // The list includes 1e-310, a subnormal with fewer bits of precision. 9007199254740993 is 2^53
    // + 1, which the compiler has already rounded to a double before the test sees it.
    EXPECT_EQ(*ParseFloat(FormatFloat(f, 'g', -1, 64), 64), f);
  }
}

TEST(Quote, Table) {
  struct Case {
    std::string in;
    std::string quote;
    std::string ascii;
  };
  const std::vector<Case> cases = {
      {"", "\"\"", "\"\""},
      {"abc", "\"abc\"", "\"abc\""},
      {"\a\b\f\r\n\t\v", "\"\\a\\b\\f\\r\\n\\t\\v\"", "\"\\a\\b\\f\\r\\n\\t\\v\""},
      {"\\\"'", "\"\\\\\\\"'\"", "\"\\\\\\\"'\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\"", "\"\\x00\\x1f\\x7f\""},
      {"\xff", "\"\\xff\"", "\"\\xff\""},
      {"\xe2\x82", "\"\\xe2\\x82\"", "\"\\xe2\\x82\""},   // cut short
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "\"\\xed\\xa0\\x80\""},  // a surrogate
      {"\xc0\x80", "\"\\xc0\\x80\"", "\"\\xc0\\x80\""},  // overlong
      {"☺", "\"☺\"", "\"\\u263a\""},
      {"\U0001F600", "\"\U0001F600\"", "\"\\U0001f600\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\\ufffd\""},  // a real U+FFFD is kept
      {"\u00a0", "\"\\u00a0\"", "\"\\u00a0\""},             // no-break space
      {"\u00ad", "\"\\u00ad\"", "\"\\u00ad\""},             // soft hyphen
      {"\u2028", "\"\\u2028\"", "\"\\u2028\""},
      {"\ufeff", "\"\\ufeff\"", "\"\\ufeff\""},
      {"\ue000", "\"\\ue000\"", "\"\\ue000\""},             // private use
      {"\U000E0001", "\"\\U000e0001\"", "\"\\U000e0001\""},
      {"\U0010FFFF", "\"\\U0010ffff\"", "\"\\U0010ffff\""},
      {"é日本", "\"é日本\"", "\"\\u00e9\\u65e5\\u672c\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.quote) << c.quote;
    EXPECT_EQ(QuoteToASCII(c.in), c.ascii) << c.ascii;
    // Every quoted form reads back as its input (invalid bytes included).
    Result<std::string> back = Unquote(c.quote);
    // Stops before the dereference below; a failed Unquote has no text to compare.
    ASSERT_TRUE(back.ok()) << c.quote;
    EXPECT_EQ(*back, c.in);
    EXPECT_EQ(*Unquote(c.ascii), c.in);
  }
  std::string out = "x=";
  AppendQuote(out, "a\"b");
  EXPECT_EQ(out, "x=\"a\\\"b\"");
}

// The rule for quote marks is the reverse of that in Quote: here the single quote is escaped and
// the double quote is left alone.
TEST(QuoteRune, Table) {
  EXPECT_EQ(QuoteRune('a'), "'a'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune('\n'), "'\\n'");
  EXPECT_EQ(QuoteRune(0), "'\\x00'");
  EXPECT_EQ(QuoteRune(0x263a), "'☺'");
  // Surrogates, and values past the last code point U+10FFFF as on the next line, are not
  // characters; both are replaced by U+FFFD, whose UTF-8 bytes are ef bf bd.
  EXPECT_EQ(QuoteRune(0xD800), "'\xef\xbf\xbd'");
  EXPECT_EQ(QuoteRune(0x110000), "'\xef\xbf\xbd'");
  EXPECT_EQ(QuoteRuneToASCII(0x263a), "'\\u263a'");
  EXPECT_EQ(QuoteRuneToASCII(0x1F600), "'\\U0001f600'");
}

// Text between backquotes has no escapes, so whatever could not stand there unchanged is refused:
// the backquote itself, control characters other than tab, invalid UTF-8 and the byte order mark.
TEST(CanBackquote, Table) {
  EXPECT_TRUE(CanBackquote("abc"));
  EXPECT_TRUE(CanBackquote("a\tb"));
  EXPECT_TRUE(CanBackquote("☺"));
  EXPECT_TRUE(CanBackquote(""));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\x7f"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\ufeff"));
}

TEST(Unquote, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Hex 41 and octal 101 are both 65, the letter A. An escaped \xff gives that single byte, while
  // the same byte written raw is replaced by U+FFFD. Between backquotes a backslash is plain text
  // and carriage returns are dropped.
  const std::vector<Case> good = {
      {"\"abc\"", "abc"},
      {"'a'", "a"},
      {"'☺'", "☺"},
      {"'\\''", "'"},
      {"'\\xff'", "\xff"},
      {"\"\\x41\\101\\u263a\\U0001F600\"", "AA☺\U0001F600"},
      {"\"\\xff\"", "\xff"},
      {"\"'\"", "'"},
      {"\"\xff\"", "\xef\xbf\xbd"},  // a raw invalid byte reads as U+FFFD
      {"`a\\b`", "a\\b"},
      {"`a\r\nb`", "a\nb"},
      {"``", ""},
  };
  for (const Case& c : good) {
    Result<std::string> r = Unquote(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // A quote mark may be escaped only inside its own kind of quotes. Octal 400 is 256 and does not
  // fit a byte, D800 is a surrogate, \x needs two digits, and single quotes must hold exactly one
  // character.
  const std::vector<std::string> bad = {
      "",        "\"",        "abc",      "\"abc",     "\"a\"b\"", "'ab'",      "''",
      "\"\\'\"", "'\\\"'",    "\"a\nb\"", "\"\\q\"",   "\"\\400\"", "\"\\uD800\"", "\"\\x4\"",
      "`a",      "`a`b",      "\"a\"x",   "'\\u00'",
  };
  for (const std::string& s : bad) {
    Result<std::string> r = Unquote(s);
    EXPECT_FALSE(r.ok()) << Quote(s);
    if (!r.ok()) {
      // The error is ErrSyntax itself, without the function name and input that NumError adds for
      // the number parsers.
      EXPECT_EQ(r.err(), ErrSyntax) << Quote(s);
    }
  }
}

TEST(IsPrint, Classes) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_FALSE(IsPrint(0x7f));
  EXPECT_FALSE(IsPrint('\t'));
  EXPECT_TRUE(IsPrint(0xe9));     // letter
  EXPECT_TRUE(IsPrint(0x301));    // combining mark
  EXPECT_TRUE(IsPrint(0x1F600));  // symbol
  EXPECT_FALSE(IsPrint(0xa0));    // space other than ASCII
  EXPECT_FALSE(IsPrint(0x3000));
  EXPECT_FALSE(IsPrint(0x200b));  // format character
  EXPECT_FALSE(IsPrint(0xe000));  // private use
  // Holds only as long as the Unicode data in use leaves this code point unassigned.
  EXPECT_FALSE(IsPrint(0x378));   // unassigned
  EXPECT_FALSE(IsPrint(0xd800));
  EXPECT_FALSE(IsPrint(0x110000));
}

}  // namespace
}  // namespace base
