/*
 * Exercises the JSON entry points through their default binding, then swaps single members of the
 * table and checks that the template helpers pick up the change. The table is process-wide, so a
 * test that replaces a member has to put the saved one back, or later tests would run with the
 * replacement.
 */
#include "lib/tamber/pkg/common/json/json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tamber::pkg::common::json {
namespace {

TEST(JSONTest, BoundToStdConfiguration) {
  EXPECT_EQ(Entries().json, &brisa::ConfigStd());

  std::vector<int64_t> v;
  ASSERT_FALSE(Unmarshal("[1, 2, 3]", &v));
  EXPECT_EQ(v, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(Unmarshal("[1,", &v));

  base::StringReader src("\"ok\" \"second\"");
  auto dec = NewDecoder(&src);
  ASSERT_NE(dec, nullptr);
  std::string first, second;
  // Each Decode takes the next value from the same reader, so two calls read "ok" and then
  // "second".
  ASSERT_FALSE(dec->Decode(&first));
  ASSERT_FALSE(dec->Decode(&second));
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(second, "second");
}

// The standard configuration's encoding: map keys sorted, HTML characters escaped.
TEST(JSONTest, EncodingThroughStdConfiguration) {
  std::map<std::string, std::string> m{{"b", "<x&y>"}, {"a", "1"}};
  auto out = Marshal(m);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(out.value(), R"({"a":"1","b":"\u003cx\u0026y\u003e"})");

  auto indented = MarshalIndent(std::vector<int64_t>{1, 2}, "> ", "  ");
  ASSERT_TRUE(indented.ok()) << indented.err().Message();
  // The prefix starts every line but the first, followed by one indent per nesting level.
  EXPECT_EQ(indented.value(), "[\n>   1,\n>   2\n> ]");

  base::Buffer sink;
  auto enc = NewEncoder(&sink);
  ASSERT_NE(enc, nullptr);
  ASSERT_FALSE(enc->Encode(std::vector<std::string>{"a"}));
  ASSERT_FALSE(enc->Encode(int64_t{7}));
  EXPECT_EQ(sink.String(), "[\"a\"]\n7\n");

  // What Marshal writes, Unmarshal reads back.
  std::map<std::string, std::string> back;
  ASSERT_FALSE(Unmarshal(out.value(), &back));
  EXPECT_EQ(back, m);
}

TEST(JSONTest, ReplacedMarshalAppliesToLaterUses) {
  MarshalFunc saved = Entries().Marshal;
  Entries().Marshal = [](const rtype::Type*, const void*) -> base::Result<std::string> {
    return std::string("replaced");
  };
  auto out = Marshal(int64_t{1});
  // Restored ahead of the ASSERT, which returns from the test on failure and would leave the
  // replacement in place.
  Entries().Marshal = saved;
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(), "replaced");
  EXPECT_EQ(Marshal(int64_t{1}).value(), "1");
}

TEST(JSONTest, ReplacedUnmarshalAppliesToLaterUses) {
  UnmarshalFunc saved = Entries().Unmarshal;
  int calls = 0;
  // calls is a local captured by reference, so this function must not stay in the table after the
  // test returns.
  Entries().Unmarshal = [&calls, saved](std::string_view data, const rtype::Type* t,
                                        void* target) {
    calls++;
    return saved(data, t, target);
  };
  std::vector<int64_t> v;
  EXPECT_FALSE(Unmarshal("[4]", &v));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(v, (std::vector<int64_t>{4}));
  Entries().Unmarshal = saved;
}

}  // namespace
}  // namespace tamber::pkg::common::json
