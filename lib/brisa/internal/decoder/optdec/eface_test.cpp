#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/rt/number.h"

namespace brisa::internal::decoder::optdec {
namespace {

// A parsed text whose untyped values are built by the fast builder (or the fallback one); with
// untypedDocument false it is parsed as a value inside a typed document.
struct Parsed {
  Parsed(std::string_view text, uint64_t opts, bool fast, bool untypedDocument = true)
      : ctx(text, 0, opts, untypedDocument) {
    code = ctx.parser.parse();
    if (code == BRISA_OK && fast) ctx.EnableFastMap();
  }
  Node Begin() const { return ctx.parser.Nodes().data(); }
  Node End() const { return Begin() + ctx.parser.Nodes().size(); }
  Context ctx;
  int code;
};

// Tree equality of untyped values (maps and lists are not comparable as values of any type).
bool Same(const rtype::Any& a, const rtype::Any& b) {
  if (const AnyMap* m = a.As<AnyMap>()) {
    const AnyMap* n = b.As<AnyMap>();
    if (n == nullptr || n->size() != m->size()) return false;
    for (const auto& [k, v] : *m) {
      auto it = n->find(k);
      if (it == n->end() || !Same(v, it->second)) return false;
    }
    return true;
  }
  if (const AnySlice* s = a.As<AnySlice>()) {
    const AnySlice* t = b.As<AnySlice>();
    if (t == nullptr || t->size() != s->size()) return false;
    for (size_t i = 0; i < s->size(); i++) {
      if (!Same((*s)[i], (*t)[i])) return false;
    }
    return true;
  }
  return a == b;
}

rtype::Any Fast(Parsed& p) {
  Node it = p.Begin();
  rtype::Any v = AsEfaceFast(it, p.ctx);
  EXPECT_EQ(it, p.End());  // the iterator stands after the value's subtree
  return v;
}

// The fallback builder's value of p's document.
rtype::Any Fallback(Parsed& p) {
  Node it = p.Begin();
  rtype::Any v;
  EXPECT_FALSE(AsEfaceFallback(it, p.ctx, &v));
  return v;
}

TEST(EfaceFast, ArrayOfEveryKind) {
  Parsed p(R"([1,"a",null,true,{},[],"e\n"])", 0, true);
  ASSERT_EQ(p.code, BRISA_OK);
  rtype::Any v = Fast(p);
  const AnySlice* s = v.As<AnySlice>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->size(), 7u);
  EXPECT_EQ(*(*s)[0].As<double>(), 1.0);
  EXPECT_EQ(*(*s)[1].As<std::string>(), "a");
  EXPECT_TRUE((*s)[2].IsNil());
  EXPECT_EQ(*(*s)[3].As<bool>(), true);
  ASSERT_NE((*s)[4].As<AnyMap>(), nullptr);
  EXPECT_TRUE((*s)[4].As<AnyMap>()->empty());
  ASSERT_NE((*s)[5].As<AnySlice>(), nullptr);
  EXPECT_EQ(*(*s)[6].As<std::string>(), "e\n");
}

TEST(EfaceFast, NullLeavesARepeatedKeyWhileFallbackStoresIt) {
  const char* text = R"({"a":1,"a":null,"b":[{"c":2},null]})";
  Parsed fast(text, 0, true);
  rtype::Any f = Fast(fast);
  EXPECT_EQ(*f.As<AnyMap>()->at("a").As<double>(), 1.0);
  Parsed slow(text, 0, false);
  Node it = slow.Begin();
  rtype::Any s;
  ASSERT_FALSE(AsEface(it, slow.ctx, &s));
  EXPECT_EQ(it, slow.End());
  EXPECT_TRUE(s.As<AnyMap>()->at("a").IsNil());
  // Everything else is the same.
  EXPECT_TRUE(Same(f.As<AnyMap>()->at("b"), s.As<AnyMap>()->at("b")));
  EXPECT_FALSE(Same(f, s));
}

// Both builders: empty lists, maps and texts take no storage of their own (they read as the one
// shared zero of their type) and still read as empty values.
TEST(EfaceFast, EmptyValuesTakeNoStorage) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    Parsed p(R"([[],{},"",[],{},"",[[]]])", 0, fast);
    ASSERT_EQ(p.code, BRISA_OK);
    rtype::Any v = fast ? Fast(p) : Fallback(p);
    const AnySlice& s = *std::as_const(v).As<AnySlice>();
    ASSERT_EQ(s.size(), 7u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(s[i].data(), s[i + 3].data()) << i;
    EXPECT_EQ(s[6].As<AnySlice>()->front().data(), s[0].data());
    EXPECT_TRUE(s[0].As<AnySlice>()->empty());
    EXPECT_TRUE(s[1].As<AnyMap>()->empty());
    EXPECT_EQ(*s[2].As<std::string>(), "");
  }
}

TEST(EfaceFast, Numbers) {
  Parsed plain("[3,-2,1.5,1e300]", 0, true);
  rtype::Any v = Fast(plain);
  const AnySlice& s = *v.As<AnySlice>();
  EXPECT_EQ(*s[0].As<double>(), 3.0);
  EXPECT_EQ(*s[1].As<double>(), -2.0);
  EXPECT_EQ(*s[2].As<double>(), 1.5);
  EXPECT_EQ(*s[3].As<double>(), 1e300);
  Parsed num("[3,-1.50e3]", OptionUseNumber, true);
  rtype::Any n = Fast(num);
  EXPECT_EQ(std::string(*n.As<AnySlice>()->at(0).As<rt::JsonNumber>()), "3");
  EXPECT_EQ(std::string(*n.As<AnySlice>()->at(1).As<rt::JsonNumber>()), "-1.50e3");
}

// Under OptionUseNumber numbers are kept as written also inside a typed document, where the
// parser has converted them: as the fallback does.
TEST(EfaceFast, NumberTextsInATypedDocument) {
  const char* text = "[3,-1.50e3,1e-0000000001,-0e0000000001,18446744073709551616]";
  const char* want[] = {"3", "-1.50e3", "1e-0000000001", "-0e0000000001", "18446744073709551616"};
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    Parsed p(text, OptionUseNumber, fast, false);
    ASSERT_EQ(p.code, BRISA_OK);
    rtype::Any v = fast ? Fast(p) : Fallback(p);
    const AnySlice& s = *v.As<AnySlice>();
    ASSERT_EQ(s.size(), std::size(want));
    for (size_t i = 0; i < s.size(); i++) {
      ASSERT_NE(s[i].As<rt::JsonNumber>(), nullptr) << want[i];
      EXPECT_EQ(std::string(*s[i].As<rt::JsonNumber>()), want[i]);
    }
  }
}

// Number forms at the top, in lists, as map values under escaped and malformed keys, deep
// inside and before blanks or a NUL, in both kinds of document and under the options the fast
// builder serves: the same trees from both builders.
TEST(EfaceFast, NumberFormsAgreeWithFallback) {
  const std::string forms[] = {
      "0", "-0", "0.0", "-0.0", "1E+2", "1e-2", "-1.50e3", "1e-400", "1e0000000001",
      "1e-0000000001", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "9007199254740993", std::string(300, '9'), "-0e-0", "5e-324",
  };
  const uint64_t sets[] = {0, OptionUseNumber, OptionUseNumber | OptionValidateString,
                           OptionUseUnicodeErrors, OptionUseNumber | OptionUseUnicodeErrors};
  for (const std::string& n : forms) {
    const std::string docs[] = {
        n, n + " \t\r\n", n + std::string(1, '\0'), "[" + n + "," + n + "]",
        "{\"k\":" + n + ",\"\\u00e9\\n\":[" + n + "],\"\xff\":{\"j\":" + n + "}}",
        "[[[[{\"a\":[[" + n + "]]}]]]]", "{\"\\ud800\":" + n + ",\"k\":{\"k\":" + n + "}}",
    };
    for (uint64_t opts : sets) {
      for (const std::string& d : docs) {
        for (bool untypedDocument : {true, false}) {
          SCOPED_TRACE(::testing::Message() << opts << " " << untypedDocument << " " << d);
          Parsed fast(d, opts, true, untypedDocument);
          Parsed slow(d, opts, false, untypedDocument);
          ASSERT_EQ(fast.code, slow.code);
          if (fast.code != BRISA_OK) continue;
          EXPECT_TRUE(Same(Fast(fast), Fallback(slow)));
        }
      }
    }
  }
}

TEST(EfaceFast, StackHoldsOneEntryPerLevelWithChildrenLeft) {
  // 4,096 levels, each holding the next level first and a number second.
  std::string two = std::string(4096, '[') + "0";
  for (int i = 0; i < 4096; i++) two += ",1]";
  Parsed p(two, 0, true);
  ASSERT_EQ(p.code, BRISA_OK);
  rtype::Any v = Fast(p);
  EXPECT_EQ(p.ctx.stack->Size(), 4098u);
  EXPECT_EQ(p.ctx.stack->HighWater(), 4096u);
  EXPECT_EQ(p.ctx.stack->Index(), 0u);
  const rtype::Any* cur = &v;
  for (int depth = 1; depth < 4096; depth++) {
    const AnySlice* s = cur->As<AnySlice>();
    ASSERT_NE(s, nullptr) << depth;
    ASSERT_EQ(s->size(), 2u);
    ASSERT_EQ(*(*s)[1].As<double>(), 1.0);
    cur = &(*s)[0];
  }
  EXPECT_EQ(*cur->As<AnySlice>()->at(0).As<double>(), 0.0);
  // One element per level: a parent never comes back, only the bottom entry is used.
  std::string one = std::string(4096, '[') + std::string(4096, ']');
  Parsed q(one, 0, true);
  ASSERT_EQ(q.code, BRISA_OK);
  Fast(q);
  EXPECT_EQ(q.ctx.stack->HighWater(), 1u);
  // Objects return to their map.
  Parsed o(R"({"a":{"b":{"c":[1,{"d":2}]},"e":3},"f":[[],[4]]})", 0, true);
  rtype::Any ov = Fast(o);
  Parsed of(R"({"a":{"b":{"c":[1,{"d":2}]},"e":3},"f":[[],[4]]})", 0, false);
  Node it = of.Begin();
  rtype::Any fv;
  ASSERT_FALSE(AsEface(it, of.ctx, &fv));
  EXPECT_TRUE(Same(ov, fv));
}

TEST(EfaceFast, SwitchAndOptions) {
  const rtype::Type* any = rtype::TypeOf<rtype::Any>();
  EXPECT_FALSE(canUseFastMap(false, 0, any));
  EXPECT_TRUE(canUseFastMap(true, 0, any));
  EXPECT_TRUE(canUseFastMap(true, OptionUseNumber, rtype::TypeOf<AnyMap>()));
  EXPECT_TRUE(canUseFastMap(true, 0, rtype::TypeOf<AnySlice>()));
  EXPECT_FALSE(canUseFastMap(true, OptionCopyString, any));
  EXPECT_FALSE(canUseFastMap(true, OptionUseInt64, any));
  EXPECT_FALSE(canUseFastMap(true, 0, rtype::TypeOf<std::map<std::string, std::string>>()));
  EXPECT_FALSE(canUseFastMap(true, 0, rtype::TypeOf<int>()));
}

TEST(EfaceConversions, MapAndListOfAny) {
  AnyMap m{{"keep", rtype::Any(std::string("old"))}, {"a", rtype::Any(true)}};
  Parsed p(R"({"a":[1],"b":null})", 0, false);
  Node it = p.Begin();
  ASSERT_FALSE(AsMapEface(it, p.ctx, &m));
  EXPECT_EQ(it, p.End());
  EXPECT_EQ(*m.at("keep").As<std::string>(), "old");  // existing entries stay
  EXPECT_NE(m.at("a").As<AnySlice>(), nullptr);
  EXPECT_TRUE(m.at("b").IsNil());
  // Null leaves the map; another kind is a mismatch for the map type.
  Parsed n("null", 0, false);
  it = n.Begin();
  EXPECT_FALSE(AsMapEface(it, n.ctx, &m));
  EXPECT_EQ(m.size(), 3u);
  Parsed wrong("[1]", 0, false);
  it = wrong.Begin();
  base::Error err = AsMapEface(it, wrong.ctx, &m);
  ASSERT_TRUE(err);
  EXPECT_EQ(it, wrong.End());

  AnySlice s(5);
  Parsed a(R"([1,"x"])", 0, false);
  it = a.Begin();
  ASSERT_FALSE(AsSliceEface(it, a.ctx, &s));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(*s[1].As<std::string>(), "x");
  Parsed obj("{}", 0, false);
  it = obj.Begin();
  EXPECT_TRUE(AsSliceEface(it, obj.ctx, &s));
}

// The conformance corpus: every accepted document builds the same tree with both builders,
// apart from a null member repeating a key (which the fast builder leaves as it was).
TEST(EfaceFast, CorpusAgreesWithFallback) {
  std::filesystem::path dir(BRISA_CORPUS_DIR);
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not exported: " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("y_", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    Parsed fast(text, 0, true);
    Parsed slow(text, 0, false);
    ASSERT_EQ(fast.code, BRISA_OK) << name;
    rtype::Any f = Fast(fast);
    Node it = slow.Begin();
    rtype::Any v;
    ASSERT_FALSE(AsEface(it, slow.ctx, &v)) << name;
    EXPECT_TRUE(Same(f, v)) << name;
    seen++;
  }
  EXPECT_GT(seen, 90);
}

}  // namespace
}  // namespace brisa::internal::decoder::optdec
