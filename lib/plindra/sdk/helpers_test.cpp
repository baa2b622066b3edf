/*
 * Checks the SDK helpers against fixed expectations. A table drives StringToInt64 through valid,
 * malformed and out-of-range texts, comparing value, message and error kind. The other tests check
 * that optional values do not share storage and that each error constant is a separate object.
 * They need no set-up and can run in any order.
 */
#include "lib/plindra/sdk/helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "lib/base/strconv.h"

namespace plindra::sdk {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(StringToInt64Test, Table) {
  struct Case {
    std::string in;
    int64_t want;
    std::string wantErr;  // empty: no error
  };
  // Both limits appear next to the first value beyond them, so an off-by-one in the range handling
  // shows up. Prefixes, underscores and surrounding spaces are syntax errors, and the tab case
  // shows that the message escapes its input.
  const std::vector<Case> cases = {
      {"42", 42, ""},
      {"+7", 7, ""},
      {"-0", 0, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"", 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"+", 0, R"(strconv.ParseInt: parsing "+": invalid syntax)"},
      {" 42", 0, R"(strconv.ParseInt: parsing " 42": invalid syntax)"},
      {"42 ", 0, R"(strconv.ParseInt: parsing "42 ": invalid syntax)"},
      {"0x1F", 0, R"(strconv.ParseInt: parsing "0x1F": invalid syntax)"},
      {"1_000", 0, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"a\tb", 0, R"(strconv.ParseInt: parsing "a\tb": invalid syntax)"},
      {"9223372036854775808", kMax, R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", kMin, R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      // The overflow comes before the bad character, so it decides.
      {"99999999999999999999x", kMax, R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
  };
  for (const Case& c : cases) {
    Int64Result r = StringToInt64(c.in);
    EXPECT_EQ(r.value, c.want) << c.in;
    if (c.wantErr.empty()) {
      EXPECT_FALSE(r.err) << c.in;
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error's message.
      ASSERT_TRUE(r.err) << c.in;
      EXPECT_EQ(r.err.Message(), c.wantErr);
      // The expected kind is derived from the message's ending, so a new failing row must end in
      // "value out of range" or it is checked against ErrSyntax.
      bool range = c.wantErr.ends_with("value out of range");
      EXPECT_TRUE(base::Is(r.err, range ? base::ErrRange : base::ErrSyntax)) << c.in;
    }
  }
}

// Writing through one optional must leave the other at -1, although both were made from the same
// value.
TEST(Int64PtrTest, IndependentStorage) {
  std::optional<int64_t> a = Int64Ptr(-1), b = Int64Ptr(-1);
  ASSERT_TRUE(a && b);
  *a = 5;
  EXPECT_EQ(*b, -1);
}

TEST(SdkErrorsTest, DistinctIdentitiesAndTexts) {
  const std::vector<const base::Error*> all = {
      &detail::matchTwiceEnd(), &ErrUnsupportedTypeToConvert, &ErrInvalidMetaInfo,
      &ErrEmptyAttributeInfoOrKeyInfo, &ErrInvalidAttributes, &ErrInvalidProjections,
      &ErrInvalidAttributeType, &ErrInvalidKeyType, &ErrNoPrimaryKey, &ErrDuplicatedPrimaryKey,
      &ErrDuplicatedSecondaryKey, &ErrUnexpectedResult, &ErrInvalidInput,
      &ErrInvalidInputUsingMultiWriteOnSk, &ErrInvalidTableName, &ErrEmptyItemOrKey,
      &ErrEmptyMultiWriteItem, &ErrUnableToMarshalNilAttributeValue,
      &ErrInvalidAttributeValuesToUnmarshal, &ErrKeyNameNotFound, &ErrInvalidWriteType,
      &ErrInvalidSelectType, &ErrInvalidKeyAttributeCondition, &ErrInvalidExclusiveStartKey};
  // The set holds object addresses, so two constants sharing one error object would make it
  // smaller than the list.
  std::set<const base::ErrorObject*> ids;
  for (const base::Error* e : all) {
    ASSERT_TRUE(*e);
    ids.insert(e->get());
  }
  // 23 public errors plus the private one; a new constant must be added to the list and to this
  // number.
  EXPECT_EQ(ids.size(), 24u);
  EXPECT_EQ(ErrInvalidExclusiveStartKey.Message(), "invalid input: invalid exclusive start key");
  EXPECT_EQ(detail::matchTwiceEnd().Message(), "match twice end");
  // Same text, different identity.
  EXPECT_FALSE(base::Is(base::New("invalid input"), ErrInvalidInput));
  EXPECT_EQ(memcomparableKeyPrefixLen, 4);
}

}  // namespace
}  // namespace plindra::sdk
