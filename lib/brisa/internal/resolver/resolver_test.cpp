#include "lib/brisa/internal/resolver/resolver.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/rtype/record.h"

namespace resolver_test {

struct Inner {
  int64_t P = 0;
  int64_t Q = 0;
  int64_t X = 0;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(P, ""), RTYPE_FIELD(Q, ""), RTYPE_FIELD(X, ""));

struct Outer {
  int64_t Own = 0;
  std::unique_ptr<Inner> In;
};
RTYPE_RECORD(Outer, RTYPE_FIELD(Own, ""), RTYPE_EMBED(In, ""));

struct Tags {
  int64_t Skip = 0;
  int64_t Dash = 0;
  int64_t Bad = 0;
  int64_t Quoted = 0;
  std::optional<int64_t> PtrStr;
  std::vector<int64_t> NoStr;
  int64_t hidden = 0;
  int64_t Name = 0;
  int64_t name = 0;
};
RTYPE_RECORD(Tags, RTYPE_FIELD(Skip, R"(json:"-")"), RTYPE_FIELD(Dash, R"(json:"-,")"),
             RTYPE_FIELD(Bad, R"(json:"a\"b,omitempty")"), RTYPE_FIELD(Quoted, R"(json:"q,string")"),
             RTYPE_FIELD(PtrStr, R"(json:",string")"), RTYPE_FIELD(NoStr, R"(json:",string")"),
             RTYPE_FIELD(hidden, ""), RTYPE_FIELD(Name, ""), RTYPE_FIELD(name, ""));

struct L1 {
  int64_t A = 0;
  int64_t B = 0;
};
RTYPE_RECORD(L1, RTYPE_FIELD(A, ""), RTYPE_FIELD(B, R"(json:"T")"));
struct L2 {
  int64_t A = 0;
  int64_t T = 0;
};
RTYPE_RECORD(L2, RTYPE_FIELD(A, ""), RTYPE_FIELD(T, ""));
struct Dominance {
  L1 One;
  L2 Two;
  int64_t Top = 0;
};
RTYPE_RECORD(Dominance, RTYPE_EMBED(One, ""), RTYPE_EMBED(Two, ""), RTYPE_FIELD(Top, R"(json:"A")"));
struct Tie {
  L1 One;
  L2 Two;
};
RTYPE_RECORD(Tie, RTYPE_EMBED(One, ""), RTYPE_EMBED(Two, ""));

struct Empty {
  int64_t a = 0;
};
RTYPE_RECORD(Empty, RTYPE_FIELD(a, ""));

}  // namespace resolver_test

namespace brisa::internal::resolver {
namespace {

using namespace resolver_test;

std::vector<std::string> Names(const std::vector<FieldMeta>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.Name);
  return out;
}

TEST(Resolver, EmbeddedPointerPath) {
  const auto& fs = ResolveStruct(rtype::TypeOf<Outer>());
  ASSERT_EQ(Names(fs), (std::vector<std::string>{"Own", "P", "Q", "X"}));
  ASSERT_EQ(fs[0].Path.size(), 1u);
  EXPECT_EQ(fs[0].Path[0].Size, 0u);
  EXPECT_EQ(fs[0].Path[0].Kind, F_offset);
  const FieldMeta& x = fs[3];
  ASSERT_EQ(x.Path.size(), 2u);
  const Outer o;  // Outer is not standard-layout, so its member's offset is taken from an object
  EXPECT_EQ(x.Path[0].Size, size_t(reinterpret_cast<const char*>(&o.In) - reinterpret_cast<const char*>(&o)));
  EXPECT_EQ(x.Path[0].Kind, F_deref);
  EXPECT_EQ(x.Path[0].Type, rtype::TypeOf<Inner>());
  EXPECT_EQ(x.Path[1].Size, 16u);
  EXPECT_EQ(x.Path[1].Kind, F_offset);
  // P sits at offset 0 of Inner: only the deref step remains.
  EXPECT_EQ(fs[1].Path.size(), 1u);
  EXPECT_EQ(&ResolveStruct(rtype::TypeOf<Outer>()), &fs);
  EXPECT_EQ(x.String(), "{Field \"X\" @ 8.(*resolver_test.Inner).16, opts=, type=int64}");
}

TEST(Resolver, TagRules) {
  const auto& fs = ResolveStruct(rtype::TypeOf<Tags>());
  ASSERT_EQ(Names(fs), (std::vector<std::string>{"-", "Bad", "q", "PtrStr", "NoStr", "Name"}));  // "name" is not exported
  EXPECT_EQ(fs[1].Opts, F_omitempty);  // the invalid name is dropped, its options stay
  EXPECT_EQ(fs[2].Opts, F_stringize);
  EXPECT_EQ(fs[3].Opts, F_stringize);  // a pointer to an integer carries "string"
  EXPECT_EQ(fs[4].Opts, 0);            // a list never does
}

TEST(Resolver, Dominance) {
  // A: the tagged depth-1 field wins over the depth-2 ones; T: tagged L1.B beats untagged L2.T.
  const auto& d = ResolveStruct(rtype::TypeOf<Dominance>());
  ASSERT_EQ(Names(d), (std::vector<std::string>{"T", "A"}));
  // Equal depth and equal tag flag: both A vanish; T goes to the tagged one.
  const auto& t = ResolveStruct(rtype::TypeOf<Tie>());
  ASSERT_EQ(Names(t), (std::vector<std::string>{"T"}));
  EXPECT_TRUE(ResolveStruct(rtype::TypeOf<Empty>()).empty());
}

TEST(Resolver, TagHelpers) {
  EXPECT_TRUE(isValidTag("a-b.c"));
  EXPECT_FALSE(isValidTag("a\\b"));
  EXPECT_FALSE(isValidTag("a'b"));
  EXPECT_FALSE(isValidTag(""));
  // Unicode letters and decimal digits pass; other runes and invalid bytes do not.
  EXPECT_TRUE(isValidTag("\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"));  // a Cyrillic word
  EXPECT_TRUE(isValidTag("n\xD9\xA3"));                      // an Arabic-Indic digit
  EXPECT_FALSE(isValidTag("ok\xE2\x9C\x93"));                // a check mark (a symbol)
  EXPECT_FALSE(isValidTag("a\xC2\xA0" "b"));                 // a no-break space
  EXPECT_FALSE(isValidTag("a\xFF" "b"));                      // an invalid byte
  EXPECT_TRUE(Contains("omitempty,string", "string"));
  EXPECT_FALSE(Contains("omitempty,String", "string"));
}

}  // namespace
}  // namespace brisa::internal::resolver
