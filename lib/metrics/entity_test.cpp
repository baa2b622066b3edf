/*
 * Pins the exact bytes and texts of the legacy record format, along with its tag and value rules.
 * The entity helper builds a point and encode serialises it, checking each time that MarshalSize
 * predicted the length. Records are compared with hand-written bytes, so a format change shows up
 * here even if sizing and writing still agree. The later tests cover number texts, tag filtering
 * and sorting, value conversion and string validity.
 */
#include "lib/metrics/entity.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib/metrics/value.h"

namespace metrics {
namespace {

std::string hexOf(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Bytes such as 0xdc must be read as unsigned; a negative char would index before the digits
  // table.
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

metricEntity entity(metricsType mt, std::string prefix, std::string name, double v, int64_t ts,
                    std::string tags) {
  metricEntity e;
  e.mt = mt;
  e.prefix = std::move(prefix);
  e.name = std::move(name);
  e.v = v;
  e.ts = ts;
  // Empty tag text leaves tagsRef null, so these cases also run the null branch of tagBytes.
  if (!tags.empty()) e.tagsRef = std::make_shared<const cachedTags>(cachedTags{std::move(tags)});
  return e;
}

std::string encode(const metricEntity& e) {
  std::string buf;
  e.AppendTo(buf);
  EXPECT_EQ(buf.size(), e.MarshalSize());
  return buf;
}

// The total is the 3-byte array header plus six elements of 7, 10, 10, 4, 6 and 3 bytes, each
// including its own 3-byte header.
TEST(LegacyRecord, ExampleCounterIsFortyThreeBytes) {
  // The expected headers are built with explicit lengths because they contain zero bytes, at which
  // a plain C string would stop.
  std::string got = encode(entity(metricsTypeCounter, "svc", "req", 1, 0, "a=b"));
  std::string want = std::string("\xdc\x00\x06", 3) + std::string("\xda\x00\x04", 3) + "emit" +
                     std::string("\xda\x00\x07", 3) + "counter" + std::string("\xda\x00\x07", 3) +
                     "svc.req" + std::string("\xda\x00\x01", 3) + "1" +
                     std::string("\xda\x00\x03", 3) + "a=b" + std::string("\xda\x00\x00", 3);
  ASSERT_EQ(want.size(), 43u);
  EXPECT_EQ(hexOf(got), hexOf(want));
}

TEST(LegacyRecord, PrefixTimestampAndTypeElements) {
  // Element 3 without prefix, element 6 for missing, negative and ten-digit timestamps.
  std::string noPrefix = encode(entity(metricsTypeStore, "", "x", 2, 0, ""));
  EXPECT_NE(noPrefix.find(std::string("\xda\x00\x01x", 4)), std::string::npos);
  // With no tags and no timestamp, the record ends in two bare string headers.
  EXPECT_EQ(noPrefix.substr(noPrefix.size() - 6), std::string("\xda\x00\x00\xda\x00\x00", 6));
  std::string negative = encode(entity(metricsTypeTsStore, "", "x", 2, -5, ""));
  EXPECT_EQ(negative.substr(negative.size() - 3), std::string("\xda\x00\x00", 3));
  std::string tenDigits = encode(entity(metricsTypeTsStore, "p", "x", 2, 1700000000, ""));
  // Thirteen bytes are the 3-byte header, whose length 0x0a is 10, and the ten digits.
  EXPECT_EQ(tenDigits.substr(tenDigits.size() - 13), std::string("\xda\x00\x0a", 3) + "1700000000");
  // Type 7 lies outside the table: it is still encoded, under the name "unknown", and doesn't
  // count as a counter.
  metricEntity unknown = entity(7, "", "x", 1, 0, "");
  EXPECT_FALSE(unknown.IsCounter());
  EXPECT_NE(encode(unknown).find("unknown"), std::string::npos);
  EXPECT_TRUE(entity(metricsTypeMeter, "", "x", 1, 0, "").IsCounter());
  EXPECT_TRUE(entity(metricsTypeRateCounter, "", "x", 1, 0, "").IsCounter());
}

TEST(LegacyRecord, MarshalToNeedsTheExactSize) {
  metricEntity e = entity(metricsTypeTimer, "p", "n", 1.5, 0, "a=b");
  std::string buf(e.MarshalSize(), '\0');
  e.MarshalTo(buf);
  EXPECT_EQ(buf, encode(e));
  // One byte too many is enough to be refused; the size must match, not merely suffice.
  std::string wrong(e.MarshalSize() + 1, '\0');
  EXPECT_THROW(e.MarshalTo(wrong), std::logic_error);
}

TEST(LegacyRecord, ValueTexts) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.05, "0.05"},
      {0.00001, "0.00001"},
      {0.000001, "0"},
      {1.999999, "1.99999"},
      {100, "100"},
      {0, "0"},
      {1e15, "1000000000000000"},
      {-0.000001, "-0"},
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
      // Magnitudes of 2^63 and more keep their integer part.
      {1e20, "100000000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {18446744073709551615.0, "18446744073709551616"},
  };
  // The table covers cutting toward zero (1.999999 gives "1.99999"), a sign that outlives its
  // digits ("-0") and non-finite input. The last literal, 2^64 - 1, has no exact double and rounds
  // to 2^64, hence the text ending in 616.
  for (const Case& c : cases) {
    std::string buf;
    appendFloat64(buf, c.v);
    EXPECT_EQ(buf, c.text) << c.v;
    // floatStrSize computes the length on its own path, so each text checks that the two agree.
    EXPECT_EQ(floatStrSize(c.v), buf.size()) << c.v;
  }
}

// The range starts at min() + 1 because the most negative value is outside what appendInt64
// accepts.
TEST(LegacyRecord, IntegerTexts) {
  for (int64_t n : {int64_t{0}, int64_t{7}, int64_t{-7}, int64_t{1234567890123},
                    std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1}) {
    std::string buf;
    appendInt64(buf, n);
    EXPECT_EQ(buf, std::to_string(n));
    EXPECT_EQ(int64StrSize(n), buf.size());
  }
}

TEST(LegacyTags, TagTextSkipsInvalidAndSeparatorTags) {
  std::string text;
  // Only a and b survive. The others fail for an empty value, a 256-byte name, a byte above 127, a
  // "|" in the value and a "=" in the name. A skipped tag must not leave a stray separator behind.
  appendTags(text, {{"a", "1"},
                    {"empty", ""},
                    {std::string(256, 'n'), "v"},
                    {"hi", "\x80"},
                    {"forged", "x|y=z"},
                    {"k=v", "1"},
                    {"b", "2"}});
  EXPECT_EQ(text, "a=1|b=2");
  // Text already in the buffer makes the first appended tag start with "|".
  std::string onto = "g=h";
  appendTags(onto, {{"a", "1"}});
  EXPECT_EQ(onto, "g=h|a=1");
  std::string none;
  // When the only tag is skipped, the buffer stays empty.
  appendTags(none, {{"", "x"}});
  EXPECT_EQ(none, "");
}

TEST(LegacyTags, Map2TagsSortsByName) {
  std::vector<T> got = Map2Tags({{"b", "2"}, {"c", "3"}, {"a", "1"}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "a");
  EXPECT_EQ(got[1].Name, "b");
  EXPECT_EQ(got[2].Name, "c");
  EXPECT_TRUE(Map2Tags({}).empty());
  // Equal names fall back to the value, so x=1 sorts before x=2.
  std::vector<T> ties = {{"x", "2"}, {"x", "1"}, {"a", "9"}};
  sortTags(ties);
  EXPECT_EQ(ties[0].Name, "a");
  EXPECT_EQ(ties[1].Value, "1");
}

TEST(LegacyValues, Conversion) {
  // A signed char converts as a number, not as a character.
  EXPECT_EQ(toFloat64(static_cast<signed char>(-3)).first, -3);
  // A duration converts to its nanosecond count: 2 seconds give 2e9.
  EXPECT_EQ(toFloat64(base::Duration(std::chrono::seconds(2))).first, 2e9);
  EXPECT_EQ(toFloat64(1.25f).first, 1.25);
  EXPECT_EQ(toFloat64(18446744073709551615ULL).first, 18446744073709551616.0);
  // The second member of the result is the error, so false means the conversion succeeded.
  EXPECT_FALSE(toFloat64(7).second);
  // Text, an empty Value, NaN and infinities are refused with the same error and a value of 0.
  for (const Value& bad : {Value(std::string_view("1")), Value(), Value(std::nan("")),
                           Value(std::numeric_limits<double>::infinity()),
                           Value(-std::numeric_limits<float>::infinity())}) {
    auto [f, err] = toFloat64(bad);
    EXPECT_EQ(err.Message(), "Unkown metrics value");
    EXPECT_EQ(f, 0);
  }
}

TEST(LegacyValues, StringValidity) {
  EXPECT_FALSE(isValidString(""));
  EXPECT_TRUE(isValidString(std::string(255, 'a')));
  EXPECT_FALSE(isValidString(std::string(256, 'a')));
  // The byte above 127 at every position of the eight-, four- and one-byte steps.
  for (size_t len : {1u, 3u, 4u, 7u, 8u, 13u, 16u}) {
    // Length 13 is 8 + 4 + 1 and so goes through all three step sizes in one string, while 16
    // takes the eight-byte step twice.
    for (size_t at = 0; at < len; at++) {
      std::string s(len, 'a');
      s[at] = static_cast<char>(0x80);
      EXPECT_FALSE(isValidString(s)) << len << " " << at;
    }
  }
  // Separators pass this check, although tags containing them are left out of the tag text.
  EXPECT_TRUE(isValidString("a|b=c \t"));
  EXPECT_TRUE(isUDSPath("/x"));
  EXPECT_FALSE(isUDSPath("x/y"));
}

}  // namespace
}  // namespace metrics
