#include "lib/cobble/defs/resolve.h"

#include <gtest/gtest.h>

#include "lib/base/panic.h"
#include "lib/rtype/rtype.h"

namespace open_api {
struct TaskConfig {
  int64_t A = 0;
};
RTYPE_RECORD(TaskConfig, RTYPE_FIELD(A, R"(thrift:"A,1")"));
}  // namespace open_api

namespace defs_pkg {

enum class ActionType : int64_t { List = 0 };
enum class Small : int32_t { X = 0 };
struct FilePack {
  int64_t N = 0;
};
RTYPE_RECORD(FilePack, RTYPE_FIELD(N, R"(cobble:"1")"));

struct Mixed {
  int64_t Second = 0;
  std::string First;
  int64_t Third = 0;
  int64_t Untagged = 0;
  FilePack Embedded;
  std::vector<uint8_t> _unknownFields;
  std::optional<std::string> Opt;
};
RTYPE_RECORD(Mixed,
             RTYPE_FIELD(Second, R"(thrift:"Second,2,required" cobble:"2,optional,i64")"),
             RTYPE_FIELD(First, R"(thrift:"First,1,required")"),
             RTYPE_FIELD(Third, R"(cobble:" 0 ")"),
             RTYPE_FIELD(Untagged, R"(json:"u")"),
             RTYPE_EMBED(Embedded, R"(cobble:"9")"),
             RTYPE_FIELD(_unknownFields, R"(cobble:"10")"),
             RTYPE_FIELD(Opt, R"(cobble:"5,optional,string,nocopy")"));

struct WithDefault {
  int32_t V = 0;
  void InitDefault() { V = 5; }
};
RTYPE_RECORD(WithDefault, RTYPE_FIELD(V, R"(cobble:"1,optional")"));

// One record per failing tag.
#define BAD_RECORD(Name, MemberType, Tag) \
  struct Name {                           \
    MemberType M{};                       \
    int64_t Other = 0;                    \
  };                                      \
  RTYPE_RECORD(Name, RTYPE_FIELD(M, Tag), RTYPE_FIELD(Other, R"(cobble:"1")"))

BAD_RECORD(NameOnly, int64_t, R"(thrift:"M")");
BAD_RECORD(EmptyCobble, int64_t, R"(cobble:"")");
BAD_RECORD(TooBig, int64_t, R"(cobble:"65536")");
BAD_RECORD(Negative, int64_t, R"(cobble:"-1")");
BAD_RECORD(Plus, int64_t, R"(cobble:"+5")");
BAD_RECORD(Dup, int64_t, R"(cobble:"1")");
BAD_RECORD(Capital, int64_t, R"(cobble:"2,Required")");
BAD_RECORD(ListNoType, std::vector<int64_t>, R"(thrift:"M,2,required")");
BAD_RECORD(ReqPtr, std::optional<std::string>, R"(cobble:"2,required")");
BAD_RECORD(DefPtr, std::optional<std::string>, R"(cobble:"2")");
BAD_RECORD(NoCopyI64, int64_t, R"(cobble:"2,default,i64,nocopy")");
BAD_RECORD(NoCopyTwice, std::string, R"(cobble:"2,default,string,nocopy,nocopy")");
BAD_RECORD(BadOption, std::string, R"(cobble:"2,default,string,fast")");
BAD_RECORD(BadType, std::string, R"(cobble:"2,default,binary")");
#undef BAD_RECORD

}  // namespace defs_pkg

namespace cobble::defs {
namespace {

using rtype::TypeOf;

TEST(DoResolveFields, ReadsTagsAndSortsById) {
  auto r = DoResolveFields(TypeOf<defs_pkg::Mixed>());
  ASSERT_TRUE(r.ok()) << r.err().Message();
  const std::vector<Field>& f = *r;
  ASSERT_EQ(f.size(), 4u);  // untagged, embedded and unexported members are left out
  EXPECT_EQ(f[0].ID, 0);
  EXPECT_EQ(f[0].Spec, Default);
  EXPECT_EQ(f[1].ID, 1);
  EXPECT_EQ(f[1].Spec, Required);  // from the thrift tag: name dropped
  EXPECT_EQ(f[1].Type->T, T_string);
  EXPECT_EQ(f[2].ID, 2);
  EXPECT_EQ(f[2].Spec, Optional);  // the cobble tag wins over the thrift tag
  EXPECT_EQ(f[3].ID, 5);
  EXPECT_EQ(f[3].Type->T, T_pointer);
  EXPECT_EQ(f[3].Type->V->T, T_string);
  EXPECT_EQ(f[3].Opts, NoCopy);
  EXPECT_EQ(f[3].Default, nullptr);
  defs_pkg::Mixed probe;
  EXPECT_EQ(f[2].F, static_cast<size_t>(reinterpret_cast<char*>(&probe.Second) - reinterpret_cast<char*>(&probe)));
}

TEST(DoResolveFields, DefaultInstance) {
  auto r = DoResolveFields(TypeOf<defs_pkg::WithDefault>());
  ASSERT_TRUE(r.ok());
  ASSERT_NE((*r)[0].Default, nullptr);
  EXPECT_EQ(*static_cast<const int32_t*>((*r)[0].Default), 5);
}

TEST(DoResolveFields, TagErrors) {
  struct Case {
    const rtype::Type* t;
    const char* want;
  };
  const Case cases[] = {
      {TypeOf<defs_pkg::NameOnly>(), "invalid tag for field defs_pkg.NameOnly.M"},
      {TypeOf<defs_pkg::EmptyCobble>(),
       "invalid field number for field defs_pkg.EmptyCobble.M: strconv.ParseUint: parsing \"\": invalid syntax"},
      {TypeOf<defs_pkg::TooBig>(),
       "invalid field number for field defs_pkg.TooBig.M: strconv.ParseUint: parsing \"65536\": value out of range"},
      {TypeOf<defs_pkg::Negative>(),
       "invalid field number for field defs_pkg.Negative.M: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {TypeOf<defs_pkg::Plus>(),
       "invalid field number for field defs_pkg.Plus.M: strconv.ParseUint: parsing \"+5\": invalid syntax"},
      {TypeOf<defs_pkg::Dup>(), "duplicated field ID 1 for field defs_pkg.Dup.Other"},
      {TypeOf<defs_pkg::Capital>(), "invalid requiredness for field defs_pkg.Capital.M"},
      {TypeOf<defs_pkg::ListNoType>(),
       "cannot parse type descriptor: Syntax error at position 0: ambiguous type between set<int64> and "
       "list<int64>, please specify in the \"cobble\" or \"thrift\" tag"},
      {TypeOf<defs_pkg::ReqPtr>(), "only optional fields or structs can be pointers, not *string: defs_pkg.ReqPtr.M"},
      {TypeOf<defs_pkg::DefPtr>(), "only optional fields or structs can be pointers, not *string: defs_pkg.DefPtr.M"},
      {TypeOf<defs_pkg::NoCopyI64>(), "\"nocopy\" is only applicable to \"string\" and \"binary\" types, not i64"},
      {TypeOf<defs_pkg::NoCopyTwice>(), "duplicated option \"nocopy\" for field defs_pkg.NoCopyTwice.M"},
      {TypeOf<defs_pkg::BadOption>(), "invalid option: fast"},
      {TypeOf<defs_pkg::BadType>(),
       "cannot parse type descriptor: Syntax error at position 0: type mismatch, string expected, got binary"},
  };
  for (const Case& c : cases) {
    auto r = DoResolveFields(c.t);
    ASSERT_FALSE(r.ok()) << c.t->str;
    EXPECT_EQ(r.err().Message(), c.want);
  }
  // The wrapped parse error stays reachable.
  auto r = DoResolveFields(TypeOf<defs_pkg::BadType>());
  EXPECT_NE(base::As<SyntaxError>(r.err()), nullptr);
}

}  // namespace
}  // namespace cobble::defs

namespace defs_pkg {
struct KeyRec {
  int64_t A = 0;
  bool operator<(const KeyRec& o) const { return A < o.A; }
};
RTYPE_RECORD(KeyRec, RTYPE_FIELD(A, ""));
}  // namespace defs_pkg

namespace cobble::defs {
namespace {

template <class T>
std::string ParseDef(std::string_view def, std::unique_ptr<Type>* out = nullptr) {
  auto r = ParseType(TypeOf<T>(), def);
  if (!r.ok()) return "ERR " + r.err().Message();
  std::string s = (*r)->String() + " T=" + std::to_string((*r)->T);
  if (out) *out = std::move(r).value();
  return s;
}

TEST(ParseType, KindsNamesAndErrors) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(ParseDef<int8_t>("byte"), "i8 T=3");
  EXPECT_EQ(ParseDef<int8_t>("i8"), "i8 T=3");
  EXPECT_EQ(ParseDef<int8_t>("i16"), "ERR Syntax error at position 0: type mismatch, i8 byte expected, got i16");
  EXPECT_EQ(ParseDef<Bytes>("string"), "ERR Syntax error at position 0: type mismatch, binary expected, got string");
  EXPECT_EQ(ParseDef<std::string>("binary"), "ERR Syntax error at position 0: type mismatch, string expected, got binary");
  EXPECT_EQ(ParseDef<Bytes>(""), "binary T=129");
  EXPECT_EQ(ParseDef<defs_pkg::ActionType>("ActionType"), "enum T=128");
  EXPECT_EQ(ParseDef<defs_pkg::ActionType>("i64"), "i64 T=10");
  EXPECT_EQ(ParseDef<int64_t>("int64"), "i64 T=10");
  EXPECT_EQ(ParseDef<int64_t>("Foo"), "ERR Syntax error at position 0: type mismatch, i64 expected, got Foo");
  EXPECT_EQ(ParseDef<long long>("int"), "enum T=128");
  EXPECT_EQ(ParseDef<defs_pkg::Small>("Small"), "i32 T=8");
  EXPECT_EQ(ParseDef<std::shared_ptr<open_api::TaskConfig>>("struct"), "*TaskConfig T=130");
  EXPECT_EQ(ParseDef<open_api::TaskConfig>("struct"), "TaskConfig T=12");
  EXPECT_EQ(ParseDef<std::shared_ptr<open_api::TaskConfig>>("open_api.TaskConfig"), "*TaskConfig T=130");
  EXPECT_EQ(ParseDef<std::shared_ptr<open_api::TaskConfig>>("other.TaskConfig"), "*TaskConfig T=130");
  EXPECT_EQ(ParseDef<std::shared_ptr<open_api::TaskConfig>>("TaskConfig more"),
            "ERR Syntax error at position 15: '.' or '>' expected");
  EXPECT_EQ(ParseDef<std::shared_ptr<open_api::TaskConfig>>("open_api."), "ERR Syntax error at position 9: unexpected EOF");
  EXPECT_EQ(ParseDef<std::shared_ptr<open_api::TaskConfig>>("open_api.1"),
            "ERR Syntax error at position 10: struct name expected");
  EXPECT_EQ(ParseDef<open_api::TaskConfig>("Other"),
            "ERR Syntax error at position 0: struct name mismatch, TaskConfig expected, got Other");
  EXPECT_EQ(ParseDef<open_api::TaskConfig>("open_api.Other"),
            "ERR Syntax error at position 9: struct name mismatch, TaskConfig expected, got Other");
  EXPECT_EQ(ParseDef<int64_t>("1"), "ERR Syntax error at position 0: type mismatch, i64 expected, got 1");
  EXPECT_EQ(ParseDef<int64_t>("i64 and more words"), "i64 T=10");

  using I64Map = std::map<int64_t, int64_t>;
  using MapList = std::map<int64_t, std::vector<int64_t>>;
  std::unique_ptr<Type> t;
  EXPECT_EQ(ParseDef<MapList>("map<i64:list<i64>>", &t), "map<i64:list<i64>> T=13");
  EXPECT_EQ(t->K->T, T_i64);
  EXPECT_EQ(t->V->T, T_list);
  EXPECT_EQ(t->V->V->T, T_i64);
  using MapMap = std::map<int64_t, std::map<int64_t, std::shared_ptr<defs_pkg::FilePack>>>;
  EXPECT_EQ(ParseDef<MapMap>("map<i64:map<i64:FilePack>>"), "map<i64:map<i64:*FilePack>> T=13");
  EXPECT_EQ(ParseDef<MapMap>(""), "map<i64:map<i64:*FilePack>> T=13");
  EXPECT_EQ(ParseDef<I64Map>("map<i64"), "ERR Syntax error at position 7: unexpected EOF");
  EXPECT_EQ(ParseDef<I64Map>("map(i64:i64)"), "ERR Syntax error at position 3: '<' expected");
  EXPECT_EQ(ParseDef<I64Map>("map<i64,i64>"), "ERR Syntax error at position 7: ':' expected");
  EXPECT_EQ(ParseDef<I64Map>("map<i64:i64]"), "ERR Syntax error at position 11: '>' expected");
  using RecKeys = std::map<defs_pkg::KeyRec, int64_t>;
  EXPECT_EQ(ParseDef<RecKeys>(""),
            "ERR TypeError(defs_pkg.KeyRec): not a valid map key type");
  using PtrKeys = std::map<std::shared_ptr<defs_pkg::KeyRec>, int64_t>;
  EXPECT_EQ(ParseDef<PtrKeys>(""), "map<*KeyRec:i64> T=13");
  using PtrValues = std::map<int64_t, std::optional<std::string>>;
  EXPECT_EQ(ParseDef<PtrValues>(""),
            "ERR TypeError(*string): non-struct pointers are not valid map value types");
  EXPECT_EQ(ParseDef<std::vector<std::optional<int64_t>>>("list<i64>"),
            "ERR TypeError(*int64): non-struct pointers are not valid list/set elements");
  EXPECT_EQ(ParseDef<std::vector<std::string>>("set<string>"), "set<string> T=14");
  EXPECT_EQ(ParseDef<std::optional<std::vector<std::string>>>("list<string>"), "list<string> T=15");
  EXPECT_EQ(ParseDef<std::vector<std::string>>("vector<string>"),
            "ERR Syntax error at position 0: \"set\" or \"list\" expected");
  EXPECT_EQ(ParseDef<std::vector<std::string>>("list string"), "ERR Syntax error at position 5: '<' expected");
  EXPECT_EQ(ParseDef<std::vector<std::string>>(""),
            "ERR Syntax error at position 0: ambiguous type between set<string> and list<string>, please "
            "specify in the \"cobble\" or \"thrift\" tag");
  EXPECT_EQ(ParseDef<std::optional<std::shared_ptr<int64_t>>>(""),
            "ERR TypeError(int64): nested pointer is not allowed");
  EXPECT_EQ(ParseDef<std::optional<std::string>>("string"), "*string T=130");

  EXPECT_EQ(ParseDef<uint32_t>(""), "ERR TypeError(uint32): Thrift does not support uint32, use int32 instead");
  EXPECT_EQ(ParseDef<unsigned long long>(""), "ERR TypeError(uint): Thrift does not support uint, use int instead");
  EXPECT_EQ(ParseDef<float>(""), "ERR TypeError(float32): Thrift does not support float32, use float64 instead");
  using Arr = std::array<int64_t, 3>;
  EXPECT_EQ(ParseDef<Arr>(""), "ERR TypeError([3]int64): Thrift does not support [3]int64, use []int64 instead");
  EXPECT_EQ(ParseDef<std::function<void()>>(""), "ERR TypeError(func()): unsupported type");
  EXPECT_EQ(ParseDef<rtype::Uintptr>(""), "ERR TypeError(uintptr): unsupported type");
  EXPECT_EQ(ParseDef<rtype::Any>(""), "ERR TypeError(interface {}): unsupported type");
}

TEST(ParseType, TypeMethods) {
  std::unique_ptr<Type> t;
  ParseDef<std::optional<defs_pkg::ActionType>>("ActionType", &t);
  EXPECT_TRUE(t->IsEnum());
  EXPECT_EQ(t->Tag(), T_i32);
  EXPECT_FALSE(t->IsValueType());
  EXPECT_FALSE(t->IsKeyType());
  ParseDef<std::vector<uint8_t>>("", &t);
  EXPECT_EQ(t->Tag(), T_string);
  EXPECT_FALSE(t->IsKeyType());
  EXPECT_TRUE(IsWireTag(T_list));
  EXPECT_FALSE(IsWireTag(T_enum));
  EXPECT_EQ(TagString(static_cast<Tag>(99)), "Type(Tag(99))");
  EXPECT_EQ(RequirednessString(Optional), "optional");
  EXPECT_THROW(RequirednessString(static_cast<Requiredness>(7)), base::Panic);
  EXPECT_EQ(OptionsString(NoCopy), "{nocopy}");
  EXPECT_EQ(OptionsString(0), "{}");
}

}  // namespace
}  // namespace cobble::defs
