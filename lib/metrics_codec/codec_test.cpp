/*
 * Pins the codec's byte layouts to literal bytes, then checks hashes, decoding errors, time
 * conversion and validation. Encoded lists are fed back to the decoders, and malformed input is
 * written out by hand with the error it must give. The validation tests run the same texts through
 * the public checks and through the table and vector paths, ending with a large random comparison
 * of the two. Vector checks are left out where the processor lacks SSSE3.
 */
#include "lib/metrics_codec/codec.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/base/error.h"
#include "lib/metrics_codec/errors.h"

namespace metrics_codec {
namespace {

// Takes ints so that characters and values such as 0xFF can be mixed without narrowing errors;
// each is reduced to its low byte.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(CodecPrimitives, GoldenEncodings) {
  Bytes b;
  EncodeDoubleV3(b, 1.0);
  // The bits of 1.0 are 0x3FF0000000000000, so F0 3F comes last, after the length 8.
  EXPECT_EQ(b, B({0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  b.clear();
  EncodeInt32(b, -1);
  EncodeInt8(b, -2);
  EncodeInt64(b, 0x0102030405060708);
  EXPECT_EQ(b, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 8, 7, 6, 5, 4, 3, 2, 1}));
  b.clear();
  const std::string list[] = {"a", "bc"};
  EncodeStrArray(b, list);
  EXPECT_EQ(b, B({2, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}));
  b.clear();
  const int32_t ints[] = {1, -1};
  EncodeInt32Array(b, ints);
  EXPECT_EQ(b, B({2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The sign of zero is kept.
  b.clear();
  const double zeros[] = {-0.0};
  EncodeFloatArrayV3(b, zeros);
  // The sign bit is the top bit of the last byte, at offset 4 + 4 + 7 = 15; the fill-back below
  // replaces that same byte.
  EXPECT_EQ(b, B({1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}));
  // Fill-back patches in place.
  FillBackInt32(b, 0, 0x11223344);
  FillBackInt8(b, 15, 0x7F);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(b[15], 0x7F);
}

// Takes both sides of the limit: 255 bytes pass silently, 300 are cut and logged.
TEST(CodecPrimitives, LongStringsAreCutTo255BytesAndLoggedOnce) {
  Bytes b;
  testing::internal::CaptureStderr();
  EncodeStr(b, std::string(255, 'x'));
  std::string quiet = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet, "");
  ASSERT_EQ(b.size(), 259u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0);
  b.clear();
  testing::internal::CaptureStderr();
  EncodeStr(b, std::string(300, 'y'));
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.size(), 259u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_NE(logged.find("found an invalid string, length: 300, first 255 content: yyy"),
            std::string::npos)
      << logged;
  // One newline means that the whole report is a single line.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
}

TEST(CodecPrimitives, Hashes) {
  EXPECT_EQ(Fnv32a({}), 0u);
  const std::string_view empty[] = {""};
  // An empty text hashes no bytes and leaves the offset basis, unlike the empty list above.
  EXPECT_EQ(Fnv32a(empty), 2166136261u);
  const std::string_view two[] = {"foo", "bar"};
  const std::string_view one[] = {"foobar"};
  // Equal because text boundaries do not enter the hash.
  EXPECT_EQ(Fnv32a(two), Fnv32a(one));
  const std::string_view a[] = {"a"};
  EXPECT_EQ(Fnv32a(a), 0xe40c292cu);  // the published FNV-1a 32 of "a"
  EXPECT_EQ(Fnv32aTags({}), 0u);
  EXPECT_EQ(Fnv32aTags({{"foo", "bar"}}), Fnv32a(one));
  EXPECT_EQ(ComputeHashcode(7, {}), 7u);
}

TEST(CodecPrimitives, DecodeStrAndArray) {
  Bytes b;
  const std::string list[] = {"a", "bc"};
  EncodeStrArray(b, list);
  std::vector<std::string> out;
  size_t consumed = 0;
  ASSERT_FALSE(DecodeStrArray(b, 0, &out, &consumed));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(consumed, 15u);

  std::string s;
  // Three ways to run short: an incomplete length prefix, fewer bytes than the prefix declares,
  // and an offset past the end.
  EXPECT_TRUE(base::Is(DecodeStr(B({1, 0, 0}), 0, &s, &consumed), ErrNoEnoughBytesForString));
  EXPECT_TRUE(base::Is(DecodeStr(B({5, 0, 0, 0, 'a'}), 0, &s, &consumed), ErrNoEnoughBytesForString));
  EXPECT_TRUE(base::Is(DecodeStr(b, 100, &s, &consumed), ErrNoEnoughBytesForString));
  // The prefix at offset 1 reads 0, 1, 0, 0, which is 256, one over the limit. The expected text
  // holds NUL bytes, so its string is built with an explicit length of 5.
  base::Error tooLong = DecodeStr(B({'p', 0, 1, 0, 0, 'z'}), 1, &s, &consumed);
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong.Message(),
            std::string("string is too long: 256, pos: 1, show 255 bytes around, before: p, after: ") +
                std::string("\0\1\0\0z", 5));
  EXPECT_TRUE(base::Is(DecodeStrArray(B({1, 0}), 0, &out, &consumed), ErrTooShortForStringArray));
  // A huge declared count with a few bytes left fails on the first element, reserving nothing.
  EXPECT_TRUE(base::Is(DecodeStrArray(B({0x00, 0x28, 0x6B, 0xEE, 1, 0, 0}), 0, &out, &consumed),
                       ErrNoEnoughBytesForString));
}

TEST(CodecPrimitives, TagsFromStringsAndTimes) {
  auto tags = BuildTsFromStrArray({"k1", "v1", "k2", "v2"});
  ASSERT_TRUE(tags.ok());
  EXPECT_EQ(*tags, (Tags{{"k1", "v1"}, {"k2", "v2"}}));
  auto odd = BuildTsFromStrArray({"a", "b", "c"});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.err().Message(), "the count of strings is odd: 3");
  EXPECT_EQ(SizeOfVStr("abc"), 7u);
  const std::string list[] = {"a", "bc"};
  EXPECT_EQ(SizeOfVStrs(list), 15u);
  base::Time t = base::Time::Unix(1700000000, 123456789);
  // The remaining 456789 ns are dropped, so the way back below ends in whole milliseconds.
  EXPECT_EQ(TimeUnixMilli(t), 1700000000123);
  EXPECT_EQ(TimeFromUnixMilli(TimeUnixMilli(t)).UnixNano(), 1700000000123000000);
  // A time before the epoch must keep its sign in both the seconds and the remainder.
  EXPECT_EQ(TimeFromUnixMilli(-1500).UnixNano(), -1500000000);
}

TEST(CodecValidation, NamesAndValues) {
  struct Case {
    std::string text;
    bool name, value;
  } cases[] = {
      {"", false, false},
      {std::string(255, 'a'), true, true},
      {std::string(256, 'a'), false, false},
      {"Az09_.-/:%", true, true},
      {"a b", false, true},
      {" ab", false, false},
      {"ab ", false, false},
      {" ", false, false},
      {"a,b", false, false},
      {"a(b)", false, false},
      {"a=b&c[d]", false, true},
      {"caf\xc3\xa9", false, false},
      {"abcdefghijklmnop\x85xyz", false, false},  // 20 bytes, the 17th above 127
      {"abcdefghijklmnopqrstuvwxyz0123456789", true, true},
      {"abcdefghijklmnopqrstuvwxyz012345678\"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidName(c.text), c.name) << c.text;
    EXPECT_EQ(IsValidString(c.text), c.name) << c.text;
    EXPECT_EQ(IsValidTagValue(c.text), c.value) << c.text;
    // The two paths check characters but not length: they would accept the empty text and the
    // 256-byte one, which the public checks refuse.
    if (!c.text.empty() && c.text.size() <= maxTagLen) {
      EXPECT_EQ(validateStringTable(CharSet::Name, c.text), c.name) << c.text;
      if (supportSIMD()) {
        EXPECT_EQ(validateStringSIMD(CharSet::Name, c.text), c.name) << c.text;
      }
    }
  }
}

TEST(CodecValidation, CharacterSetsHaveTheirSizes) {
  int names = 0, values = 0;
  // Goes up to 255 so that bytes above the ASCII range are shown to be refused too.
  for (int c = 0; c < 256; ++c) {
    std::string one(1, static_cast<char>(c));
    names += validateStringTable(CharSet::Name, one);
    values += validateStringTable(CharSet::Value, one);
  }
  // 62 letters and digits plus 6 punctuation characters; the value set has 62 plus 23.
  EXPECT_EQ(names, 68);
  EXPECT_EQ(values, 85);
}

// The vector and the table path agree on random texts of every length: a text of allowed name
// characters with, most of the time, one byte at a random place replaced by a random byte.
TEST(CodecValidation, VectorAndTablePathsAgreeOnAMillionRandomTexts) {
  if (!supportSIMD()) GTEST_SKIP() << "no SSSE3 on this processor";
  constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.%:/";
  // A fixed start makes every run repeat the same texts. It must not be zero, since xorshift never
  // leaves zero.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {  // xorshift64
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string s;
  int agreedInvalid = 0;
  for (int i = 0; i < 1000000; ++i) {
    uint64_t r = next();
    size_t len = 1 + r % maxTagLen;
    s.resize(len);
    uint64_t bits = 0;
    for (size_t k = 0; k < len; ++k) {
      // One 64-bit draw serves eight characters, one byte each.
      if (k % 8 == 0) bits = next();
      s[k] = kAllowed[(bits >> (k % 8 * 8) & 0xFF) % kAllowed.size()];
    }
    // Changes about three texts in four. The new byte may itself be allowed, so the expected
    // answer is taken from the table path.
    if (r % 4 != 0) s[next() % len] = static_cast<char>(next());
    for (CharSet set : {CharSet::Name, CharSet::Value}) {
      bool table = validateStringTable(set, s);
      ASSERT_EQ(validateStringSIMD(set, s), table) << "set " << static_cast<int>(set) << " text " << s;
      agreedInvalid += !table;
    }
  }
  // Of 256 byte values 188 are invalid in names and 171 in values, so about 750000 changed texts
  // should give roughly 1.05 million refusals in the two million checks.
  EXPECT_GT(agreedInvalid, 500000);  // both outcomes were exercised
}

}  // namespace
}  // namespace metrics_codec
