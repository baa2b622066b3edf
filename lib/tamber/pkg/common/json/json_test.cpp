#include "lib/tamber/pkg/common/json/json.h"

#include <gtest/gtest.h>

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

  // Encoding is a hook until the codec's encoder exists: no fake output.
  auto out = Marshal(std::string("ok"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err(), brisa::ErrEncoderNotBuilt());
}

TEST(JSONTest, ReplacedUnmarshalAppliesToLaterUses) {
  UnmarshalFunc saved = Entries().Unmarshal;
  int calls = 0;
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
