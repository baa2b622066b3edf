// Numbers at the edges of what the codec reads: float32 texts around the largest float32, and
// number texts the validating parser refuses, also where an untyped value holds a pointer.
// brisa_test_interpreters runs these again on the non-generating decoder and the encoder's
// interpreter, so both back ends are held to the same answers.
#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/rtype/record.h"

namespace numbers_test {

struct Floats {
  float F = 0;
  float Q = 0;
  std::map<float, int64_t> M;
};
RTYPE_RECORD(Floats, RTYPE_FIELD(F, ""), RTYPE_FIELD(Q, R"(json:",string")"),
             RTYPE_FIELD(M, ""));

}  // namespace numbers_test

namespace brisa {
namespace {

using numbers_test::Floats;

// A float32 text is read when it rounds to a finite float32: the largest float32 written in
// its shortest form reads back as a field, a "string"-option field and a map key; texts at or
// past the half step above it (340282356779733661637539395458142568448, which rounds to even,
// to infinity) stay refused. Texts just below the half step read as the largest float32 even
// where their nearest double is the half step itself: the text decides there, not the double.
TEST(UnmarshalNumbers, Float32TextsUpToTheLargestFloat32) {
  struct Case {
    const char* text;
    bool ok;
    float want;
  } cases[] = {
      {"3.4028235e+38", true, FLT_MAX},
      {"-3.4028235e+38", true, -FLT_MAX},
      {"3.4028234663852886e38", true, FLT_MAX},
      {"3.4028235677973362e38", true, FLT_MAX},  // its double lies below the half step
      // Below the half step, though their nearest double is the half step.
      {"3.4028235677973366e38", true, FLT_MAX},
      {"340282356779733661637539395458142568447", true, FLT_MAX},
      {"-340282356779733661637539395458142568447", true, -FLT_MAX},
      {"3.402823567797336616375393954581425684479999e38", true, FLT_MAX},
      {"0.000340282356779733661637539395458142568447e42", true, FLT_MAX},
      // The half step itself, however written, and just above it.
      {"340282356779733661637539395458142568448", false, 0},
      {"-340282356779733661637539395458142568448", false, 0},
      {"3.40282356779733661637539395458142568448e38", false, 0},
      {"34028235677973366163753939545814256844.80e1", false, 0},
      {"340282356779733661637539395458142568448.0000000001", false, 0},
      {"340282356779733661637539395458142568449", false, 0},
      {"3.4028235677973367e38", false, 0},
      {"3.41e38", false, 0},
      {"-1e39", false, 0},
      {"1.17549435e-38", true, FLT_MIN},
  };
  for (const Case& c : cases) {
    const std::string t = c.text;
    Floats f;
    base::Error err = Unmarshal(R"({"F":)" + t + R"(,"Q":")" + t + R"(","M":{")" + t + R"(":7}})",
                                &f);
    if (!c.ok) {
      EXPECT_TRUE(err) << t;
      continue;
    }
    ASSERT_FALSE(err) << t << ": " << err.Message();
    EXPECT_EQ(f.F, c.want) << t;
    EXPECT_EQ(f.Q, c.want) << t;
    ASSERT_EQ(f.M.size(), 1u) << t;
    EXPECT_EQ(f.M.begin()->first, c.want) << t;
  }
  // Each part refuses an overflowing text on its own, too.
  for (const char* doc : {R"({"F":3.5e38})", R"({"Q":"3.5e38"})", R"({"M":{"3.5e38":1}})"}) {
    Floats g;
    EXPECT_TRUE(Unmarshal(doc, &g)) << doc;
  }
  // The codec's own output reads back.
  Floats max;
  max.F = max.Q = FLT_MAX;
  max.M[-FLT_MAX] = 1;
  max.M[FLT_MAX] = 2;
  auto text = Marshal(max);
  ASSERT_TRUE(text.ok()) << text.err().Message();
  EXPECT_EQ(*text, R"({"F":3.4028235e+38,"Q":"3.4028235e+38",)"
                   R"("M":{"-3.4028235e+38":1,"3.4028235e+38":2}})");
  Floats back;
  base::Error err = Unmarshal(*text, &back);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back.F, FLT_MAX);
  EXPECT_EQ(back.Q, FLT_MAX);
  EXPECT_EQ(back.M, max.M);
}

}  // namespace
}  // namespace brisa
