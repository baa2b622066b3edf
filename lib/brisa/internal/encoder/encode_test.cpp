// Encoding of records through the public entry points: scalars, strings, lists, maps,
// optionals, pointers, rtype::Any, omitempty, and the error paths.
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/rtype/record.h"

namespace enc_test {

// Reached in the tests by value, through both smart pointers and inside rtype::Any. It stays an
// aggregate because the tests build it as Inner{"in", 3}.
struct Inner {
  std::string Name;
  int64_t N = 0;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(Name, R"(json:"name")"), RTYPE_FIELD(N, R"(json:"n")"));

// Holds one field for each layout under test. A bare std::vector or std::map has no null state, so
// NilList and NilMap are wrapped in std::optional to tell absent from empty.
struct Basic {
  bool B = false;
  int8_t I8 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint16_t U16 = 0;
  uint64_t U64 = 0;
  float F32 = 0;
  double F64 = 0;
  std::string S;
  std::vector<int32_t> List;
  std::map<std::string, int64_t> Map;
  std::optional<int64_t> Opt;
  std::unique_ptr<Inner> Ptr;
  rtype::Any Any;
  std::vector<uint8_t> Bytes;
  Inner In;
  std::optional<std::vector<std::string>> NilList;
  std::optional<std::map<std::string, bool>> NilMap;
};
// The expected texts list the members in this order, under the tag names rather than the C++
// names, so a change here must be matched in BasicRecord and EmptyAndNull.
RTYPE_RECORD(Basic, RTYPE_FIELD(B, R"(json:"b")"), RTYPE_FIELD(I8, R"(json:"i8")"),
             RTYPE_FIELD(I32, R"(json:"i32")"), RTYPE_FIELD(I64, R"(json:"i64")"),
             RTYPE_FIELD(U16, R"(json:"u16")"), RTYPE_FIELD(U64, R"(json:"u64")"),
             RTYPE_FIELD(F32, R"(json:"f32")"), RTYPE_FIELD(F64, R"(json:"f64")"),
             RTYPE_FIELD(S, R"(json:"s")"), RTYPE_FIELD(List, R"(json:"list")"),
             RTYPE_FIELD(Map, R"(json:"map")"), RTYPE_FIELD(Opt, R"(json:"opt")"),
             RTYPE_FIELD(Ptr, R"(json:"ptr")"), RTYPE_FIELD(Any, R"(json:"any")"),
             RTYPE_FIELD(Bytes, R"(json:"bytes")"), RTYPE_FIELD(In, R"(json:"in")"),
             RTYPE_FIELD(NilList, R"(json:"nil_list")"), RTYPE_FIELD(NilMap, R"(json:"nil_map")"));

// Each field carries omitempty, so encoding a default value shows which kinds count as empty.
struct Omit {
  std::string S;
  int64_t N = 0;
  bool B = false;
  double F = 0;
  std::vector<int64_t> L;
  std::map<std::string, int64_t> M;
  std::optional<int64_t> O;
  std::shared_ptr<Inner> P;
  rtype::Any A;
  std::optional<std::vector<int64_t>> OL;
  Inner R;
  std::string Last;
};
RTYPE_RECORD(Omit, RTYPE_FIELD(S, R"(json:"s,omitempty")"), RTYPE_FIELD(N, R"(json:"n,omitempty")"),
             RTYPE_FIELD(B, R"(json:"b,omitempty")"), RTYPE_FIELD(F, R"(json:"f,omitempty")"),
             RTYPE_FIELD(L, R"(json:"l,omitempty")"), RTYPE_FIELD(M, R"(json:"m,omitempty")"),
             RTYPE_FIELD(O, R"(json:"o,omitempty")"), RTYPE_FIELD(P, R"(json:"p,omitempty")"),
             RTYPE_FIELD(A, R"(json:"a,omitempty")"), RTYPE_FIELD(OL, R"(json:"ol,omitempty")"),
             RTYPE_FIELD(R, R"(json:"r,omitempty")"), RTYPE_FIELD(Last, R"(json:"last,omitempty")"));

}  // namespace enc_test

namespace brisa::internal::encoder {
namespace {

using namespace enc_test;

TEST(EncoderMarshal, BasicRecord) {
  Basic v;
  v.B = true;
  v.I8 = -5;
  v.I32 = 123456;
  // Lies outside the 32-bit range, so a path that narrowed the value would print other digits.
  v.I64 = -9000000000;
  v.U16 = 65535;
  // The largest 64-bit unsigned value; read as signed it would print as -1.
  v.U64 = 18446744073709551615ull;
  v.F32 = 1.5f;
  // 0.1 has no exact binary form, so the expected text needs the shortest digits that read back to
  // the same double, not the full expansion.
  v.F64 = 0.1;
  v.S = "a\"b\\c\n\x01";
  v.List = {1, 2, 3};
  v.Map = {{"x", 1}, {"y", 2}};
  v.Opt = 7;
  v.Ptr = std::make_unique<Inner>(Inner{"in", 3});
  v.Any = std::string("any");
  // Bytes are written as base64 and not as a list of numbers: the three bytes of "hi!" make
  // exactly four characters, aGkh, with no padding.
  v.Bytes = {'h', 'i', '!'};
  v.In = Inner{"z", 0};
  auto r = brisa::ConfigStd().Marshal(v);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(*r,
            R"({"b":true,"i8":-5,"i32":123456,"i64":-9000000000,"u16":65535,)"
            R"("u64":18446744073709551615,"f32":1.5,"f64":0.1,"s":"a\"b\\c\n\u0001",)"
            R"("list":[1,2,3],"map":{"x":1,"y":2},"opt":7,"ptr":{"name":"in","n":3},)"
            R"("any":"any","bytes":"aGkh","in":{"name":"z","n":0},"nil_list":null,"nil_map":null})");
}

// Empty and absent differ: the default vector gives [] and the default byte vector "", while the
// disengaged optionals, the null pointer and the empty Any give null.
TEST(EncoderMarshal, EmptyAndNull) {
  Basic v;
  auto r = brisa::Marshal(v);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(*r,
            R"({"b":false,"i8":0,"i32":0,"i64":0,"u16":0,"u64":0,"f32":0,"f64":0,"s":"",)"
            R"("list":[],"map":{},"opt":null,"ptr":null,"any":null,"bytes":"",)"
            R"("in":{"name":"","n":0},"nil_list":null,"nil_map":null})");
  // Calls the internal entry point to pass the option word directly. With NoNullSliceOrMap the
  // same two disengaged optionals become [] and {}; the search covers just these two neighbouring
  // members.
  auto nn = Encode(rtype::TypeOf<Basic>(), &v, NoNullSliceOrMap);
  ASSERT_TRUE(nn.ok());
  EXPECT_NE(nn->find(R"("nil_list":[],"nil_map":{})"), std::string::npos) << *nn;
}

TEST(EncoderMarshal, OmitEmpty) {
  Omit v;
  auto r = brisa::Marshal(v);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  // A record field is never empty.
  EXPECT_EQ(*r, R"({"r":{"name":"","n":0}})");
  v.S = "s";
  // Only the sign bit is set, which is enough to keep the field, yet the number is then written as
  // 0 without its sign.
  v.F = -0.0;  // negative zero is not empty (bit test)
  v.L = {1};
  // An engaged optional is kept even when it holds zero, whereas the plain integer N, also zero,
  // is left out.
  v.O = 0;
  v.P = std::make_shared<Inner>();
  // An Any holding a zero integer is not nil, so it is kept and written as 0.
  v.A = int64_t{0};
  v.OL = std::vector<int64_t>{};  // engaged but empty: omitted
  v.Last = "x";
  r = brisa::Marshal(v);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  // The members n, b and m are missing because they still have their default values, and ol
  // because its engaged vector has no elements. The commas must still fall right between the
  // members that remain.
  EXPECT_EQ(*r, R"({"s":"s","f":0,"l":[1],"o":0,"p":{"name":"","n":0},"a":0,"r":{"name":"","n":0},"last":"x"})");
}

TEST(EncoderMarshal, NullInterfaceAndScalars) {
  rtype::Any nil;
  EXPECT_EQ(*brisa::Marshal(nil), "null");
  EXPECT_EQ(*brisa::Marshal(std::string("x")), "\"x\"");
  EXPECT_EQ(*brisa::Marshal(int64_t{-1}), "-1");
  // Each element is encoded by the type it holds at run time, so one list mixes a bool, a number,
  // a record and null.
  std::vector<rtype::Any> mixed{rtype::Any(true), rtype::Any(2.5), rtype::Any(Inner{"a", 1}), rtype::Any()};
  EXPECT_EQ(*brisa::Marshal(mixed), R"([true,2.5,{"name":"a","n":1},null])");
}

TEST(EncoderMarshal, FloatsNaNInf) {
  const double cases[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double d : cases) {
    auto r = Encode(rtype::TypeOf<double>(), &d, 0);
    ASSERT_FALSE(r.ok());
    // The bytes C2 B1 are the UTF-8 form of the plus-minus sign. The hex escape ends at the I,
    // which is not a hex digit.
    EXPECT_EQ(r.err().Message(), "json: unsupported value: NaN or \xC2\xB1Infinite");
    EXPECT_EQ(*Encode(rtype::TypeOf<double>(), &d, EncodeNullForInfOrNan), "null");
    // The cast keeps NaN and both infinities, so the 32-bit path meets the same three cases.
    float f = static_cast<float>(d);
    EXPECT_FALSE(Encode(rtype::TypeOf<float>(), &f, 0).ok());
    EXPECT_EQ(*Encode(rtype::TypeOf<float>(), &f, EncodeNullForInfOrNan), "null");
  }
  double z = -0.0;
  EXPECT_EQ(*brisa::Marshal(z), "0");
}

}  // namespace
}  // namespace brisa::internal::encoder
