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

// The text t read as a field, a "string"-option field and a map key: want each time, or (ok
// false) refused.
void expectFloat32(const std::string& t, bool ok, float want) {
  Floats f;
  base::Error err =
      Unmarshal(R"({"F":)" + t + R"(,"Q":")" + t + R"(","M":{")" + t + R"(":7}})", &f);
  if (!ok) {
    EXPECT_TRUE(err) << t;
    return;
  }
  ASSERT_FALSE(err) << t << ": " << err.Message();
  EXPECT_EQ(f.F, want) << t;
  EXPECT_EQ(f.Q, want) << t;
  ASSERT_EQ(f.M.size(), 1u) << t;
  EXPECT_EQ(f.M.begin()->first, want) << t;
}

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
  for (const Case& c : cases) expectFloat32(c.text, c.ok, c.want);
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

// A text whose nearest double lies half way between two float32 values rounds by the text, not
// by that double: just above the half way point it reads as the float32 above, just below as
// the one below, exactly at it as the even one (normal and subnormal values, either sign).
TEST(UnmarshalNumbers, Float32TextsHalfWayBetweenTwoFloat32s) {
  const struct {
    const char* text;
    float want;
  } cases[] = {
      {"1.000000059604644775390625", 1.0f},  // 1 + 2^-24: to even
      {"1.0000000596046447753906250001", 0x1.000002p+0f},
      {"1.0000000596046447753906249999", 1.0f},
      {"-1.0000000596046447753906250001", -0x1.000002p+0f},
      {"1.000000178813934326171875", 0x1.000004p+0f},  // 1 + 3 * 2^-24: to even
      {"1.000000178813934326171874999", 0x1.000002p+0f},
      {"10000000596046447753906250001e-28", 0x1.000002p+0f},
      // Half the smallest subnormal float32 (2^-150), and just above it.
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319"
       "094181060791015625e-46",
       0.0f},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319"
       "0941810607910156251e-46",
       0x1p-149f},
  };
  for (const auto& c : cases) expectFloat32(c.text, true, c.want);
}

}  // namespace
}  // namespace brisa
