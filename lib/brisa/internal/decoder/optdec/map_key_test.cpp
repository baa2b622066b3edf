#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "lib/brisa/internal/decoder/api/decoder.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/map_decoders.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::optdec {
namespace {

// The key rule itself: float keys follow the JSON number grammar and are finite; integer keys
// take a sign and decimal digits (leading zeros too), nothing else.
TEST(MapKeys, NumberKeysFollowTheJsonGrammar) {
  struct Case {
    const char* key;
    bool asFloat, asInt;
  } cases[] = {
      {"2", true, true},       {"-0", true, true},      {"1.5", true, false},
      {"1e3", true, false},    {"-2E-2", true, false},  {"null", true, true},
      {"nan", false, false},   {"NaN", false, false},   {"inf", false, false},
      {"-Infinity", false, false}, {"+1", false, true}, {"0x10", false, false},
      {"1_000", false, false}, {"01", false, true},     {".5", false, false},
      {"1.", false, false},    {" 1", false, false},    {"", false, false},
      {"1e400", false, false}, {"0x1p-2", false, false},
  };
  const rtype::Type* ft = rtype::TypeOf<double>();
  const rtype::Type* it = rtype::TypeOf<int64_t>();
  const rtype::Type* ut = rtype::TypeOf<uint32_t>();
  for (const Case& c : cases) {
    double f = 0;
    int64_t i = 0;
    uint32_t u = 0;
    EXPECT_EQ(DecodeMapKey(ft, KeyKindOf(ft), c.key, &f), c.asFloat) << c.key;
    EXPECT_EQ(DecodeMapKey(it, KeyKindOf(it), c.key, &i), c.asInt) << c.key;
    bool sign = c.key[0] == '-' || c.key[0] == '+';  // unsigned keys take no sign
    EXPECT_EQ(DecodeMapKey(ut, KeyKindOf(ut), c.key, &u), c.asInt && !sign) << c.key;
  }
}

template <class M>
void ExpectBothRefuse(const std::string& text) {
  M viaDefault, viaOptDec;
  api::Decoder d(text);
  EXPECT_TRUE(d.Decode(&viaDefault)) << text;
  std::string_view s = text;
  int64_t pos = 0;
  EXPECT_TRUE(Decode(&s, &pos, 0, rtype::TypeOf<M>(), &viaOptDec)) << text;
}

// Both decoders share the rule: a NaN or non-JSON key is an error, never a lost entry.
TEST(MapKeys, BothDecodersRefuseNonJsonNumberKeys) {
  for (const char* text : {R"({"nan":1,"2":2,"3":3})", R"({"2":2,"inf":1})",
                           R"({"0x10":1})", R"({"1_0":1})", R"({"Infinity":1})"}) {
    ExpectBothRefuse<std::map<double, int64_t>>(text);
    ExpectBothRefuse<std::map<float, int64_t>>(text);
  }
  for (const char* text : {R"({"1.0":1})", R"({"0x10":1})", R"({"1_0":1})", R"({"nan":1})"}) {
    ExpectBothRefuse<std::map<int64_t, int64_t>>(text);
    ExpectBothRefuse<std::map<uint64_t, int64_t>>(text);
  }
  std::map<double, int64_t> m;
  api::Decoder d(R"({"-0.5":1,"2":2,"1e1":3})");
  ASSERT_FALSE(d.Decode(&m));
  EXPECT_EQ(m, (std::map<double, int64_t>{{-0.5, 1}, {2, 2}, {10, 3}}));
}

}  // namespace
}  // namespace brisa::internal::decoder::optdec
