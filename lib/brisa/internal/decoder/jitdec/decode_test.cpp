// The generated typed decoder against the non-generating one: the same texts must give the
// same values, the same errors (code, position, message) and the same end position.
#include "lib/brisa/internal/decoder/jitdec/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/brisa/pack_fixture.h"
#include "lib/base/thread.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/record.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {
namespace {

using brisa::ConfigStd;

struct Inner {
  std::string Name;
  int64_t N = 0;
  std::vector<std::string> Tags;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(Name, R"(json:"name")"), RTYPE_FIELD(N, R"(json:"n")"),
             RTYPE_FIELD(Tags, R"(json:"tags")"));

struct Kinds {
  bool B = false;
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  float F32 = 0;
  double F64 = 0;
  std::string S;
  std::vector<int64_t> L;
  std::optional<std::vector<int32_t>> OL;
  std::map<std::string, int64_t> M;
  std::unordered_map<std::string, std::string> UM;
  std::map<std::string, std::vector<double>> ML;
  Inner In;
  std::vector<Inner> Ins;
  std::string Ignored;
};
RTYPE_RECORD(Kinds, RTYPE_FIELD(B, R"(json:"b")"), RTYPE_FIELD(I8, R"(json:"i8")"),
             RTYPE_FIELD(I16, R"(json:"i16")"), RTYPE_FIELD(I32, R"(json:"i32")"),
             RTYPE_FIELD(I64, R"(json:"i64")"), RTYPE_FIELD(U8, R"(json:"u8")"),
             RTYPE_FIELD(U16, R"(json:"u16")"), RTYPE_FIELD(U32, R"(json:"u32")"),
             RTYPE_FIELD(U64, R"(json:"u64")"), RTYPE_FIELD(F32, R"(json:"f32")"),
             RTYPE_FIELD(F64, R"(json:"f64")"), RTYPE_FIELD(S, R"(json:"s")"),
             RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(OL, R"(json:"ol")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(UM, R"(json:"um")"),
             RTYPE_FIELD(ML, R"(json:"ml")"), RTYPE_FIELD(In, R"(json:"in")"),
             RTYPE_FIELD(Ins, R"(json:"ins")"), RTYPE_FIELD(Ignored, R"(json:"-")"));

// One decode of text into a fresh T (given its first contents by fill) by each decoder,
// compared.
template <typename T>
void expectSame(const std::string& text, uint64_t opts = 0, void (*fill)(T*) = nullptr) {
  const rtype::Type* t = rtype::TypeOf<T>();
  T gen{};
  T ref{};
  if (fill != nullptr) {
    fill(&gen);
    fill(&ref);
  }
  int64_t genPos = 0;
  int64_t refPos = 0;
  base::Error genErr;
  ASSERT_TRUE(Decode(text, &genPos, opts, t, &gen, &genErr)) << t->str;
  const std::string_view view(text);
  base::Error refErr = optdec::Decode(&view, &refPos, opts, t, &ref);
  ASSERT_EQ(genErr.Message(), refErr.Message()) << text.substr(0, 300);
  ASSERT_EQ(genPos, refPos) << text.substr(0, 300);
  // Malformed text, and input nested too deep, leave what each decoder wrote before the fault
  // (the generated routine may have reached further than the non-generating decoder).
  if (base::As<errors::SyntaxErrorObject>(refErr) != nullptr) return;
  if (refErr && refErr.Message() == errors::StackOverflow().Message()) return;
  // The values compared through their encodings (maps sorted by key).
  auto genText = ConfigStd().MarshalTyped(t, &gen);
  auto refText = ConfigStd().MarshalTyped(t, &ref);
  ASSERT_TRUE(genText.ok() && refText.ok())
      << text << " " << (genText.ok() ? refText.err() : genText.err()).Message();
  ASSERT_EQ(*genText, *refText) << text;
}

// As expectSame where the generated decoder takes the text; one it leaves goes to the
// non-generating decoder by the caller, which then decodes it alone.
template <typename T>
void expectSameWhereTaken(const std::string& text, uint64_t opts, void (*fill)(T*) = nullptr) {
  T probe{};
  if (fill != nullptr) fill(&probe);
  int64_t pos = 0;
  base::Error err;
  if (!Decode(text, &pos, opts, rtype::TypeOf<T>(), &probe, &err)) return;
  expectSame<T>(text, opts, fill);
}

// As expectSame, for maps compared with ==.
template <typename M>
void expectSameMap(const std::string& text) {
  const rtype::Type* t = rtype::TypeOf<M>();
  M gen, ref;
  int64_t genPos = 0, refPos = 0;
  base::Error genErr;
  ASSERT_TRUE(Decode(text, &genPos, 0, t, &gen, &genErr)) << t->str;
  const std::string_view view(text);
  base::Error refErr = optdec::Decode(&view, &refPos, 0, t, &ref);
  ASSERT_EQ(genErr.Message(), refErr.Message()) << text.substr(0, 300);
  ASSERT_EQ(genPos, refPos) << text.substr(0, 300);
  if (base::As<errors::SyntaxErrorObject>(refErr) == nullptr) {
    ASSERT_EQ(gen, ref) << text;
  }
}

TEST(JitdecDecode, EveryFieldKindAgrees) {
  const char* cases[] = {
      R"({"b":true,"i8":-128,"i16":32767,"i32":-5,"i64":9223372036854775807,"u8":255,)"
      R"("u16":65535,"u32":4294967295,"u64":18446744073709551615,"f32":1.5,"f64":-2.25e10,)"
      R"("s":"a\"b\\c\u00e9\ud83d\ude00","l":[1,2,3],"ol":[4],"m":{"x":1,"y":2},)"
      R"("um":{"k":"v"},"ml":{"a":[1.5,2]},"in":{"name":"n","n":3,"tags":["t"]},)"
      R"("ins":[{"name":"a"},{"n":2}],"Ignored":"x","unknown":{"deep":[1,{"a":null}]}})",
      " { \"b\" : false , \"s\" : \"\" , \"l\" : [ ] , \"m\" : { } } ",
      R"({"ol":null,"m":null,"l":null,"s":null,"i8":null,"in":null})",
      R"({"B":true,"I64":4,"S":"case-insensitive"})",
      // Mismatches: the first one is reported, decoding goes on.
      R"({"i8":128,"s":1,"b":"x","l":{},"i64":1.5})",
      R"({"u8":-1,"u32":4294967296,"f32":1e39,"m":{"a":"x"},"in":[1]})",
      R"({"i64":"1","in":{"n":true}})",
      // Repeated keys replace; a null in a list of integers or texts is a mismatch.
      R"({"m":{"a":1,"a":null},"ml":{"x":[1],"x":[2,3]},"i64":1,"i64":2})",
      R"({"l":[null,1],"in":{"tags":[null,"a"]},"ol":[null]})",
      // Syntax errors.
      R"({"b":tru})", R"({"b":fals)", R"({"s":"a\x"})", R"({"l":[1,]})", R"({"a":1,})",
      R"({"a" 1})", R"({"i64":-})", R"({"s":"abc)", R"({)", "", "   ", "nul", R"([1,2])",
      R"({"m":{1:2}})", R"({"ins":[{"name":1,"n":"x"}]})",
      // Malformed text inside members that are skipped: an unknown member, an ignored field
      // and a member after a mismatch (the skipping kernel alone let these pass).
      R"({"unknown":"a\.b","b":true})", R"({"Ignored":[1,"\q"]})", R"({"i8":"x","zz":"\."})",
      R"({"unknown":1e999})", "{\"unknown\":\"\x01\"}", "{\"s\":\"a\x01b\"}",
      "{\"m\":{\"k\x02\":1}}", R"({"f64":1e999})", R"({"in":{"name":"\u12"}})",
  };
  for (const char* c : cases) expectSame<Kinds>(c);
}

TEST(JitdecDecode, UnknownFieldsUnderDisallowUnknown) {
  expectSame<Kinds>(R"({"b":true,"zz":1})", OptionDisableUnknown);
  expectSame<Kinds>(R"({"i8":300,"zz":1})", OptionDisableUnknown);
  expectSame<Kinds>(R"({"B":true})", OptionCaseSensitive);
}

TEST(JitdecDecode, ScalarsAndListsAtTheTop) {
  expectSame<int64_t>("  42 ");
  expectSame<int64_t>("\"x\"");
  expectSame<std::string>("\"\\u0041\"");
  expectSame<std::vector<std::string>>(R"(["a", "b" ,"c"])");
  expectSame<std::map<std::string, Inner>>(R"({"a":{"n":1},"b":null})");
}

TEST(JitdecDecode, PackDocumentAgrees) {
  const std::string doc = bench_pack::MakeDocument(10000);
  expectSame<bench_pack::PackModel>(doc);
}

// Seeded mutations of a small pack: equal results and equal errors.
TEST(JitdecDecode, MutatedPacksAgree) {
  const std::string base = bench_pack::MakeDocument(8);
  const std::string alphabet = "{}[]:,\"\\0123456789-+.eEtrufalsn \t\xc3\xff";
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; i++) {
    std::string s = base;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !s.empty(); e++) {
      const size_t at = rng() % s.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 2: s.erase(at, 1 + rng() % 8); break;
        default: s.resize(at); break;
      }
    }
    expectSame<bench_pack::PackModel>(s);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Seeded mutations of a document of every field kind.
TEST(JitdecDecode, MutatedKindsAgree) {
  const std::string base =
      R"({"b":true,"i8":-1,"u16":7,"f32":1.5,"f64":2e3,"s":"a\nb","l":[1,2],"ol":[3],)"
      R"("m":{"x":1},"um":{"k":"v"},"ml":{"a":[1.5]},"in":{"name":"n","tags":["t"]},)"
      R"("ins":[{"n":1},{"name":"q"}],"zz":[{"a":null}]})";
  const std::string alphabet = "{}[]:,\"\\0123456789-+.eEtrufalsn \t";
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; i++) {
    std::string s = base;
    const size_t at = rng() % s.size();
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0: s[at] = c; break;
      case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default: s.erase(at, 1 + rng() % 4); break;
    }
    expectSame<Kinds>(s, i % 7 == 0 ? OptionDisableUnknown : 0);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Integers read inline against the number kernels: every digit count around the inline limits,
// the bounds of each width, signs, leading zeros, fractions, exponents and the text's end.
TEST(JitdecDecode, InlineIntegersAgreeWithTheKernels) {
  std::vector<std::string> numbers = {
      "0", "-0", "00", "01", "-01", "0.5", "0e1", "0E", "-", "--1", "+1", "1.", "1e", "1x",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "18446744073709551619", "99999999999999999999", "184467440737095516150", "127", "128",
      "-129", "255", "256", "65535", "65536", "4294967295", "4294967296", "-2147483649"};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 400; i++) {
    std::string n = rng() % 3 == 0 ? "-" : "";
    const int len = 1 + static_cast<int>(rng() % 22);
    for (int d = 0; d < len; d++) n += static_cast<char>('0' + (d == 0 ? 1 + rng() % 9 : rng() % 10));
    const char* tails[] = {"", "", "", ".25", "e2", "E-1", "5", "a", "\"", "-"};
    numbers.push_back(n + tails[rng() % 10]);
  }
  const char* fields[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64"};
  for (const std::string& n : numbers) {
    for (const char* f : fields) {
      expectSame<Kinds>(std::string("{\"") + f + "\":" + n + "}");
      expectSame<Kinds>(std::string("{\"") + f + "\":" + n + ",\"b\":true}");
      expectSame<Kinds>(std::string("{\"") + f + "\":" + n);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // At the top level the number ends with the text.
    expectSame<int64_t>(n);
    expectSame<uint64_t>(n);
    expectSame<int8_t>(n);
    expectSame<std::vector<uint32_t>>("[" + n + "," + n + "]");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Strings scanned inline against the string kernel: every length around the word size with a
// quote, a backslash escape, a control byte or a non-ASCII byte at each place, and cut texts.
TEST(JitdecDecode, InlineStringsAgreeWithTheKernel) {
  const std::string specials[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\\x", "\x01", "\xc3\xa9",
                                  "\xff", "\""};
  for (size_t len = 0; len <= 34; len++) {
    const std::string plain(len, 'k');
    expectSame<Kinds>("{\"s\":\"" + plain + "\",\"b\":true}");
    expectSame<std::vector<std::string>>("[\"" + plain + "\"]");
    for (const std::string& sp : specials) {
      for (size_t at : {size_t{0}, len / 2, len}) {
        std::string v = plain;
        v.insert(at, sp);
        expectSame<Kinds>("{\"s\":\"" + v + "\",\"b\":true}");
        expectSame<std::string>("\"" + v + "\"");
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
    // Cut before the closing quote.
    expectSame<Kinds>("{\"s\":\"" + plain);
    expectSame<std::string>("\"" + plain);
    expectSame<std::string>("\"" + plain + "\\");
  }
}

struct Keys {
  int64_t A = 0, AB = 0, ABC = 0, Big = 0, Long = 0, Esc = 0, Dup1 = 0, Dup2 = 0, Hi = 0;
};
RTYPE_RECORD(Keys, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(AB, R"(json:"ab")"),
             RTYPE_FIELD(ABC, R"(json:"abc")"), RTYPE_FIELD(Big, R"(json:"A")"),
             RTYPE_FIELD(Long, R"(json:"a_field_name_longer_than_16")"),
             RTYPE_FIELD(Esc, R"(json:"q\"t")"), RTYPE_FIELD(Dup1, R"(json:"dup")"),
             RTYPE_FIELD(Dup2, R"(json:"dup")"), RTYPE_FIELD(Hi, "json:\"\xc3\xa9t\xc3\xa9\""));

// Keys matched in place against the key helper: prefixes and extensions of names, names that
// differ in case only, escaped letters, names needing escapes, repeated names, non-ASCII names
// and keys cut by the end of the text.
TEST(JitdecDecode, InlineKeysAgreeWithTheLookup) {
  const std::vector<std::string> keys = {
      "a", "ab", "abc", "abcd", "A", "AB", "aB", "Abc", "", "b", "\\u0061", "a\\u0062",
      "a_field_name_longer_than_16", "a_field_name_longer_than_1", "a_field_name_longer_than_166",
      "A_FIELD_NAME_LONGER_THAN_16", "q\\\"t", "q\"t", "dup", "DUP", "\xc3\xa9t\xc3\xa9",
      "\xc3\x89T\xc3\x89", "\xc3\xa9t", "a\x01"};
  for (const std::string& k : keys) {
    const std::string member = "\"" + k + "\":7";
    for (uint64_t opts : {uint64_t{0}, uint64_t{OptionCaseSensitive}, uint64_t{OptionDisableUnknown}}) {
      expectSame<Keys>("{" + member + "}", opts);
      expectSame<Keys>("{" + member + ",\"abc\":1,\"A\":2}", opts);
      expectSame<Keys>("{\"a\":3," + member + "}", opts);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Cut inside or right after the key.
    const std::string whole = "{\"" + k + "\"";
    for (size_t cut = 1; cut <= whole.size(); cut++) expectSame<Keys>(whole.substr(0, cut));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A key type read through its text unmarshaler.
struct Tag {
  std::string v;
  base::Error UnmarshalText(std::string_view s) {
    if (s == "bad") return base::New("bad tag");
    v = "t:" + std::string(s);
    return nullptr;
  }
  base::Result<std::string> MarshalText() const { return v; }
  bool operator<(const Tag& o) const { return v < o.v; }
};
RTYPE_RECORD(Tag, RTYPE_FIELD(v, ""));

struct KeyedMaps {
  std::map<int64_t, int64_t> I64;
  std::map<int8_t, std::string> I8;
  std::unordered_map<uint32_t, Inner> U32;
  std::map<uint64_t, std::vector<int32_t>> U64;
  std::map<Tag, int64_t> T;
  std::map<int16_t, std::map<uint8_t, bool>> Nested;
};
RTYPE_RECORD(KeyedMaps, RTYPE_FIELD(I64, R"(json:"i64")"), RTYPE_FIELD(I8, R"(json:"i8")"),
             RTYPE_FIELD(U32, R"(json:"u32")"), RTYPE_FIELD(U64, R"(json:"u64")"),
                          RTYPE_FIELD(T, R"(json:"t")"), RTYPE_FIELD(Nested, R"(json:"nested")"));

// Maps whose keys are integers, floats or text-unmarshaler types: the key texts that are no key
// of the type are mismatches of the map that skip their member, as in the non-generating decoder.
TEST(JitdecDecode, ConvertedMapKeysAgree) {
  const char* bodies[] = {
      R"({"1":2,"-3":4})", R"({"x":1,"2":3})", R"({"128":1,"5":2})", R"({"-129":1})",
      R"({"1 ":2})", R"({" 1":2})", R"({"\u0031\u0032":5})", R"({"null":1})", R"({"":1})",
      R"({"1":1,"1":2})", R"({"1":{"n":1},"1":{"name":"a"}})", R"({"bad":1,"ok":2})",
      R"({"1e3":1,"1.5":2})", R"({"01":1,"+1":2,"0x10":3})", R"({"9223372036854775807":1})",
      R"({"9223372036854775808":1,"18446744073709551615":2,"18446744073709551616":3})",
      R"({"4294967295":1,"4294967296":2})", R"({"3.5e38":1,"1e39":2})", R"({"1":[1,2],"2":"x"})",
      R"({"1":{"2":true,"300":false},"x":{"1":true}})", R"({"1":null})", "null", "[]", "{",
      R"({"1")", R"({"1":)", R"({"1":2,)", R"({"\x":1})", R"({"1":2 "2":3})", "{\"a\x01\":1}",
  };
  const char* fields[] = {"i64", "i8", "u32", "u64", "t", "nested"};
  for (const char* b : bodies) {
    for (const char* f : fields) {
      expectSame<KeyedMaps>(std::string("{\"") + f + "\":" + b + "}");
      expectSame<KeyedMaps>(std::string("{\"") + f + "\":" + b + ",\"i64\":{\"7\":7}}");
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Float keys have no encoding: the maps are compared as they are.
    expectSameMap<std::map<double, int64_t>>(b);
    expectSameMap<std::map<float, int64_t>>(b);
    if (::testing::Test::HasFatalFailure()) return;
  }
  expectSame<std::map<int32_t, int32_t>>(R"({"1":1,"2":"x","y":3})");
  // Decoding into a map that holds entries keeps them.
  KeyedMaps gen, ref;
  gen.I64[9] = 9;
  ref.I64[9] = 9;
  const std::string text = R"({"i64":{"1":1,"9":null}})";
  int64_t pos = 0;
  base::Error err;
  ASSERT_TRUE(Decode(text, &pos, 0, rtype::TypeOf<KeyedMaps>(), &gen, &err));
  const std::string_view view(text);
  int64_t refPos = 0;
  ASSERT_EQ(err.Message(), optdec::Decode(&view, &refPos, 0, rtype::TypeOf<KeyedMaps>(), &ref).Message());
  EXPECT_EQ(*ConfigStd().Marshal(gen), *ConfigStd().Marshal(ref));
}

// A type with a JSON unmarshaler: keeps the raw text it was given; "bad" values fail.
struct RawHook {
  std::string raw;
  base::Error UnmarshalJSON(std::string_view text) {
    if (text.find("bad") != std::string_view::npos) return base::New("bad raw");
    raw = "raw:" + std::string(text);
    return nullptr;
  }
  base::Result<std::string> MarshalJSON() const {
    return "\"" + std::string(raw.size(), 'r') + std::to_string(raw.size()) + "\"";
  }
};
RTYPE_RECORD(RawHook, RTYPE_FIELD(raw, ""));

// A type with a text unmarshaler that decodes its text as a list of integers through the
// codec's entry: its errors are that decode's, about its own text.
struct ListText : std::string {
  base::Error UnmarshalText(std::string_view text) {
    std::vector<int64_t> l;
    base::Error err = brisa::Unmarshal(text, &l);
    append("+" + std::to_string(l.size()));
    return err;
  }
};
RTYPE_NAMED(ListText, std::string);

struct Hooks {
  RawHook R;
  Tag T;
  std::vector<RawHook> RL;
  std::vector<Tag> TL;
  std::map<std::string, Tag> TM;
  int64_t N = 0;
  ListText LT;
};
RTYPE_RECORD(Hooks, RTYPE_FIELD(R, R"(json:"r")"), RTYPE_FIELD(T, R"(json:"t")"),
             RTYPE_FIELD(RL, R"(json:"rl")"), RTYPE_FIELD(TL, R"(json:"tl")"),
             RTYPE_FIELD(TM, R"(json:"tm")"), RTYPE_FIELD(N, R"(json:"n")"),
             RTYPE_FIELD(LT, R"(json:"lt")"));

// Unmarshaler types inside generated routines: the raw value or the unescaped string reaches
// the hook as it does in the non-generating decoder; null, non-strings for a text hook and
// failing hooks give the same values and errors.
TEST(JitdecDecode, HookTypesAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Hooks>()));
  const char* cases[] = {
      R"({"r":{"a":[1, 2]},"t":"x","n":1})", R"({"r":null,"t":null,"n":2})",
      R"({"r":"s\"q","t":"\u0041b","rl":[1,"two",{"3":3},null],"tl":["a","b"]})",
      R"({"t":5,"n":3})", R"({"t":{"a":1},"tl":["a",1,"b"],"n":"late"})",
      R"({"r":"bad","n":4})", R"({"t":"bad","n":5})", R"({"tm":{"k":"v","j":"bad"},"n":6})",
      R"({"rl":[{"bad":1}],"n":7})", R"({"r":[1,}})", R"({"t":"\q"})", R"({"r":tru})",
      R"({"tm":{"k":1,"j":"w"}})", R"({"r" : [ 1 , 2 ] , "t" : "spaced" })",
      // A text unmarshaler's own errors, from a decode of its text, are kept as they are.
      R"({"lt":"[1,\"x\"]","n":8,"lt":"[2]"})", R"({"lt":"[1,","n":9,"t":"x"})",
  };
  for (const char* c : cases) expectSame<Hooks>(c);
  expectSame<RawHook>(" [1,2] ");
  expectSame<Tag>(R"("top")");
  expectSame<std::vector<Tag>>(R"(["a",null,"b"])");
}

// Unknown members and values after a mismatch are skipped by the kernel; only text it checks
// less than the parser (escapes, exponents, long numbers, control bytes, non-ASCII bytes under
// string validation) has the parser check the whole value: the same errors either way.
TEST(JitdecDecode, SkippedTextIsCheckedLikeTheParser) {
  const std::string big(400, '7');
  const std::string spans[] = {
      R"("plain")", R"("a\"b\\c\/\n\t")", R"("\q")", R"("\u12")", R"("\u00e9")",
      R"("\ud800")", R"("\ud83d\ude00")", "1e999", "1e5", "-0.5E-3", big, big + ".5",
      "12345678901234567890123", "\"\x01\"", "\"\xc3\xa9\"", "\"\xff\"", R"([1,{"k":"\x"}])",
      R"({"a":[1e400]})", R"({"a":"ok","b":[true,null]})",
      // Exponents the parser reads, and those it refuses as beyond the range.
      "1E+5", "-0e-0", "2.5e-400", "1.7976931348623157e308", "1.8e308", "-1e309",
      "1e0000000001", "0e99999999999", "1e-99999999999", "-0.0e00000000000000000001",
      // Escapes: case of the hex digits, pairs, lone halves, a half followed by text.
      R"("caf\u00E9\u00e9")", R"("\uDBFF\uDFFF")", R"("\udc00")", R"("\ud800\u0041")",
      R"("\ud800x")", R"("\ud800\ud800")", R"("\u00")", R"("\u00g0")", R"("\uD83D\uDE0")",
      // Text the fast skip lets by and the parser refuses, and blanks between tokens.
      "[1,]", "[1 2]", R"({"a" 1})", R"({"a":1,})", "tru", "nul", "01", "-", "1.", "1e",
      R"([1,[2,{}],{"k":[]}])", "{\n\t\"k\" : [ 1 ,\r 2 ]\n}", "[\"\x01\"]", "[\x01]", "[{]",
      "[}", R"({"k":})", R"(["a""b"])",
  };
  const uint64_t options[] = {0, OptionValidateString, OptionNoValidateJSON,
                              OptionDisableUnknown, OptionUseUnicodeErrors,
                              OptionNoValidateJSON | OptionUseUnicodeErrors};
  for (const std::string& span : spans) {
    for (uint64_t o : options) {
      // Under string validation the non-generating decoder mends invalid UTF-8 in its copy of
      // the text, which its messages and hooks then show; the generated one shows the input.
      if (o == OptionValidateString && span == "\"\xff\"") continue;
      expectSame<Kinds>(R"({"b":true,"zz":)" + span + R"(,"i8":3})", o);
      expectSame<Kinds>(R"({"i8":"x","i16":)" + span + "}", o);
      expectSame<Kinds>(R"({"Ignored":)" + span + "}", o);
      expectSame<Hooks>(R"({"r":)" + span + R"(,"n":1})", o);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

std::string decodeNested(int depth, std::string_view open, std::string_view inner,
                         std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; i++) s += open;
  s += inner;
  for (int i = 0; i < depth; i++) s += close;
  return s;
}

// Runs f on a thread with a worker's 512 KiB stack; not under TSan, whose thread state takes
// most of such a stack.
void onWorkerStack(const char* name, std::function<void()> f) {
#if !defined(__SANITIZE_THREAD__)
  base::Thread t;
  ASSERT_FALSE(t.Start(std::move(f), base::ThreadOptions{name, base::kWorkerStackSize}));
  t.Join();
#else
  (void)name;
  (void)f;
#endif
}

// Deep input on the 512 KiB stack of a worker: the routine keeps no native frames per level,
// so deep values end in the parser's nesting error like the non-generating decoder's.
TEST(JitdecDecode, DeepInputOnAWorkerStack) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a worker stack under TSan is mostly its thread state";
#endif
  base::Thread t;
  ASSERT_FALSE(t.Start(
      [] {
        const std::string docs[] = {
            "{\"zz\":" + decodeNested(100000, "[", "1", "]") + "}",
            "{\"ins\":[{\"tags\":" + decodeNested(100000, "[", "", "]") + "}]}",
            "{\"m\":" + decodeNested(50000, "{\"a\":", "1", "}") + "}",
            "{\"ml\":{\"a\":" + decodeNested(5000, "[", "1", "]") + "}}",
        };
        for (const std::string& d : docs) {
          expectSame<Kinds>(d);
          Kinds k;
          int64_t pos = 0;
          base::Error err;
          ASSERT_TRUE(Decode(d, &pos, 0, rtype::TypeOf<Kinds>(), &k, &err));
          EXPECT_TRUE(err) << d.substr(0, 40);
        }
      },
      base::ThreadOptions{"jitdec-deep", base::kWorkerStackSize}));
  t.Join();
}

// A record whose unmarshaler decodes its text again through the codec's entry, so that each
// level of the input is one more decode inside an unmarshaler.
struct Reentered;
struct ReenteringHook {
  std::shared_ptr<Reentered> Next;
  base::Error UnmarshalJSON(std::string_view text);
};
RTYPE_RECORD(ReenteringHook, RTYPE_FIELD(Next, R"(json:"next")"));
struct Reentered {
  ReenteringHook H;
  int64_t V = 0;
};
RTYPE_RECORD(Reentered, RTYPE_FIELD(H, R"(json:"h")"), RTYPE_FIELD(V, R"(json:"v")"));
base::Error ReenteringHook::UnmarshalJSON(std::string_view text) {
  if (text == "null") return nullptr;
  Next = std::make_shared<Reentered>();
  return brisa::Unmarshal(text, Next.get());
}

// Decodes entered again from unmarshalers count their levels as the non-generating decoder's
// records do: deep input ends with the nesting error on a worker's stack.
TEST(JitdecDecode, ReenteringUnmarshalersOnAWorkerStack) {
  onWorkerStack("jitdec-reentered", [] {
    for (int depth : {10, 300, 3000}) {
      expectSame<Reentered>(decodeNested(depth, "{\"h\":", "{\"v\":1}", "}"));
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

struct SelfRef {
  int64_t V = 0;
  std::vector<SelfRef> Kids;
};
RTYPE_RECORD(SelfRef, RTYPE_FIELD(V, ""), RTYPE_FIELD(Kids, ""));

struct WithNumberKeys {
  std::map<rt::JsonNumber, int64_t> M;
};
RTYPE_RECORD(WithNumberKeys, RTYPE_FIELD(M, ""));

struct Bytes {
  std::vector<uint8_t> B;
  std::optional<std::vector<uint8_t>> OB;
  std::vector<std::vector<uint8_t>> LB;
  int64_t N = 0;
};
RTYPE_RECORD(Bytes, RTYPE_FIELD(B, R"(json:"b")"), RTYPE_FIELD(OB, R"(json:"ob")"),
             RTYPE_FIELD(LB, R"(json:"lb")"), RTYPE_FIELD(N, R"(json:"n")"));

// Byte lists inside generated routines, by the non-generating decoder's rules: base64 text or
// an array of numbers; mismatches and malformed text agree.
TEST(JitdecDecode, ByteListsAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Bytes>()));
  const char* cases[] = {
      R"({"b":"AQID","ob":"","lb":["AA==",null,[1,2]],"n":1})", R"({"b":[1,2,255],"n":2})",
      R"({"b":[256,-1,1.5,"x",[1]],"n":3})", R"({"b":"!!","ob":5,"n":4})", R"({"b":null,"ob":null})",
      R"({"b":{"a":1},"n":"x"})", R"({"b":"AQ\u003d\u003d"})", R"({"b":[1,2,)", R"({"b":"AQ)",
      R"({ "b" : [ 1 , 2 ] , "n" : 5 })", R"({"n":"early","b":"x"})",
      // The empty string and null, decided in the routine: empty and nil stay apart.
      R"({"ob":"AQ==","ob":""})", R"({"ob":"","ob":null,"b":""})", R"({"b":"","n":1})",
      R"({"ob":""})", R"({"ob":"",})", R"({"ob":""})", R"({"b":"")", R"({"b":")",
      R"({"lb":["","",null,"AA=="]})", R"({"b":nul})", R"({"b":nullx})",
      // Base64 decoded in the routine: paddings, escapes, line breaks, long texts, bad text
      // over a held value, and the first mismatch of the record kept.
      R"({"b":"AQ","ob":"AQI","lb":["AQI=","AQ=","A","AQ==="]})", R"({"b":"AQ\r\nID"})",
      R"({"b":"A\/8=","ob":"\u0041Q=="})", R"({"b":"AQ\q"})", R"({"b":"AQ\u00"})",
      R"({"b":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygp)"
      R"(KissLS4vMDEyMzQ1Njc4OTo7"})",
      R"({"b":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygp)"
      R"(KissLS4vMDEyMzQ1Njc4OT*7"})",
      R"({"b":"AQID","b":"*","ob":"AQ==","ob":"AQ=x"})", R"({"b":"!!","n":"x"})",
      R"({"n":"x","b":"!!"})", R"({"lb":["AQ==","!",[1],"AQ=="],"n":1})", R"({"b":"AQ==)",
      // Numbers read in the routine: bytes, minus zero, what is no byte (each stores 0, the
      // list is the mismatch), checked and malformed elements, blanks, a list over a held one.
      R"({"b":[0,-0,9,10,99,100,255],"ob":[],"lb":[[],[0],[1,2,3]],"n":6})",
      R"({"b":[256,1000,-1,-0.0,0.5,1e2,1E0,"1",null,true,{},[1],01]})",
      R"({"b":[1,1e400],"n":7})", R"({"b":[1,"\q"]})", R"({"b":[1,"\u00e9",2],"n":8})",
      R"({"b":[00]})", R"({"b":[1 2]})", R"({"b":[1,]})", R"({"b":[,1]})", R"({"b":[-]})",
      R"({"b":[1.]})", R"({"b":[1)", R"({"b":[)", R"({"b":[ ] })", "{\"b\":[\n1 ,\t2\r]}",
      R"({"b":[7,8],"b":[9]})", R"({"n":"x","b":[300]})", R"({"b":[300],"n":"x"})",
      R"({"b":[18446744073709551616,123456789012345678901234567890]})",
      R"({"lb":[[1,256],"AQ==",[2]],"n":9})",
  };
  auto held = [](Bytes* b) {
    b->B = {5, 6, 7};
    b->OB = std::vector<uint8_t>{1};
    b->LB = {{4}, {}};
  };
  for (const char* c : cases) {
    expectSame<Bytes>(c);
    expectSame<Bytes>(c, 0, +held);
    expectSame<Bytes>(c, OptionNoValidateJSON);
    if (::testing::Test::HasFatalFailure()) return;
  }
  expectSame<std::vector<uint8_t>>("[1,2,3]");
  expectSame<std::vector<uint8_t>>("[1,2,-3]");
  expectSame<std::vector<uint8_t>>(" [ ] ");
  expectSame<std::vector<uint8_t>>("[1,2");
  expectSame<std::vector<uint8_t>>(R"("AQID")");
  expectSame<std::vector<uint8_t>>(R"("")");
  expectSame<std::vector<uint8_t>>(R"("AQ=!")");
  expectSame<std::vector<std::vector<uint8_t>>>(R"(["AQ==","!",null,"",[7]])");
  expectSame<std::optional<std::vector<uint8_t>>>(R"("")");
  expectSame<std::optional<std::vector<uint8_t>>>("null");
}

struct Arrays {
  std::array<int64_t, 2> A{};
  std::array<std::string, 3> S;
  std::array<std::map<std::string, int64_t>, 2> In;
  std::vector<std::array<uint8_t, 2>> L;
  std::array<std::array<bool, 2>, 2> AA{};
  std::array<int32_t, 0> Z{};
};
RTYPE_RECORD(Arrays, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(S, R"(json:"s")"),
             RTYPE_FIELD(In, R"(json:"in")"), RTYPE_FIELD(L, R"(json:"l")"),
             RTYPE_FIELD(AA, R"(json:"aa")"), RTYPE_FIELD(Z, R"(json:"z")"));

// Fixed arrays: values past the length are skipped, elements no value reached are zeroed, a
// null leaves the array.
TEST(JitdecDecode, ArraysAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Arrays>()));
  const char* cases[] = {
      R"({"a":[1,2],"s":["x","y","z"],"in":[{"n":1},{"name":"b"}]})",
      R"({"a":[1,2,3,4],"s":["x"],"l":[[1,2,3],[4]],"aa":[[true],[false,true,true]]})",
      R"({"a":[],"s":[],"in":[],"z":[]})", R"({"a":null,"s":null,"z":[1,{"x":[2]}]})",
      R"({"a":[1,"x",3],"s":[1,"b"],"l":[[256,-1]]})", R"({"a":{},"s":"x","aa":[1,[2]]})",
      R"({"a":[ 1 , 2 , 3 , [ 4 ] ] , "z" : [ ] })", R"({"a":[1,2,\q]})", R"({"a":[1,2,3,)",
      R"({"a":[1,2,"\q"]})", R"({"z":[1e999]})",
  };
  for (const char* c : cases) expectSame<Arrays>(c);
  // Decoding over a filled array zeroes what the text does not reach.
  Arrays gen, ref;
  gen.A = {5, 6};
  ref.A = {5, 6};
  gen.S = {"a", "b", "c"};
  ref.S = {"a", "b", "c"};
  const std::string text = R"({"a":[7],"s":["q"]})";
  int64_t pos = 0, refPos = 0;
  base::Error err;
  ASSERT_TRUE(Decode(text, &pos, 0, rtype::TypeOf<Arrays>(), &gen, &err));
  const std::string_view view(text);
  ASSERT_EQ(err.Message(), optdec::Decode(&view, &refPos, 0, rtype::TypeOf<Arrays>(), &ref).Message());
  EXPECT_EQ(*ConfigStd().Marshal(gen), *ConfigStd().Marshal(ref));
  EXPECT_EQ(gen.A[1], 0);
}

struct Chain {
  int32_t V = 0;
  std::unique_ptr<Chain> Next;
};
RTYPE_RECORD(Chain, RTYPE_FIELD(V, R"(json:"v")"), RTYPE_FIELD(Next, R"(json:"next")"));

struct Pointers {
  std::unique_ptr<int64_t> P;
  std::shared_ptr<Inner> In;
  std::optional<std::string> S;
  std::vector<std::optional<std::string>> L;
  std::map<std::string, std::optional<int8_t>> M;
  std::unique_ptr<std::unique_ptr<bool>> PP;
  int64_t* Raw = nullptr;
  std::unique_ptr<Chain> C;
};
RTYPE_RECORD(Pointers, RTYPE_FIELD(P, R"(json:"p")"), RTYPE_FIELD(In, R"(json:"in")"),
             RTYPE_FIELD(S, R"(json:"s")"), RTYPE_FIELD(L, R"(json:"l")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(PP, R"(json:"pp")"),
             RTYPE_FIELD(Raw, R"(json:"raw")"), RTYPE_FIELD(C, R"(json:"c")"));

// Pointers: a null clears, anything else decodes into the pointee, allocated when absent; a
// pointer form that cannot allocate gives the type error.
TEST(JitdecDecode, PointersAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Pointers>()));
  const char* cases[] = {
      R"({"p":1,"in":{"name":"a","n":2},"s":"x","l":["a",null,"b"],"m":{"a":1,"b":null}})",
      R"({"p":null,"in":null,"s":null,"l":null,"pp":true})", R"({"pp":null,"p":"x","s":1})",
      R"({"m":{"a":300,"b":"y"},"pp":"z","l":[1]})", R"({"raw":5,"p":2})", R"({"raw":null})",
      R"({"c":{"v":1,"next":{"v":2,"next":{"v":"x","next":null}}}})", R"({"c":{"next":{"next":)",
      R"({"p":-})", R"({"in":{"tags":[null]},"p":9})",
  };
  for (const char* c : cases) expectSame<Pointers>(c);
  // Decoding over set pointers keeps their pointees (decoded over) or clears them on null.
  Pointers gen, ref;
  for (Pointers* v : {&gen, &ref}) {
    v->P = std::make_unique<int64_t>(5);
    v->In = std::make_shared<Inner>();
    v->In->Name = "kept";
  }
  const std::string text = R"({"p":null,"in":{"n":3}})";
  int64_t pos = 0, refPos = 0;
  base::Error err;
  ASSERT_TRUE(Decode(text, &pos, 0, rtype::TypeOf<Pointers>(), &gen, &err));
  const std::string_view view(text);
  ASSERT_EQ(err.Message(), optdec::Decode(&view, &refPos, 0, rtype::TypeOf<Pointers>(), &ref).Message());
  EXPECT_EQ(*ConfigStd().Marshal(gen), *ConfigStd().Marshal(ref));
  EXPECT_EQ(gen.In->Name, "kept");
  onWorkerStack("jitdec-chain", [] {
    // Past 1000 records both stop at the level budget; a chain within it decodes on both in an
    // optimised build, while sanitizer frames meet the stack budget first, each decoder at a
    // depth of its own.
#if defined(__SANITIZE_ADDRESS__)
    const int depths[] = {10, 1200, 5000};
#else
    const int depths[] = {10, 600, 1000, 1200, 5000};
#endif
    for (int depth : depths) {
      expectSame<Chain>(decodeNested(depth, "{\"next\":", "{\"v\":1}", "}"));
    }
  });
}

// Members promoted through embedded pointers: one level, two levels (an embedded pointer in
// the pointee, at its start), a record embedded by value holding one, the optional form, a raw
// pointer (which cannot allocate) and a recursion through the pointee.
struct EmbLeaf {
  int64_t Deep = 0;
  std::string Note;
  std::string Name;  // hidden by the outer record's own
};
RTYPE_RECORD(EmbLeaf, RTYPE_FIELD(Deep, R"(json:"deep")"), RTYPE_FIELD(Note, R"(json:"note")"),
             RTYPE_FIELD(Name, R"(json:"name")"));
struct EmbMid {
  std::unique_ptr<EmbLeaf> Leaf;
  int32_t Mid = 0;
  std::vector<int64_t> List;
  std::unique_ptr<int64_t> Ptr;
  std::map<std::string, int8_t> M;
  int64_t Q = 0;
  std::shared_ptr<int16_t> QP;
  Tag T;
};
RTYPE_RECORD(EmbMid, RTYPE_EMBED(Leaf, ""), RTYPE_FIELD(Mid, R"(json:"mid")"),
             RTYPE_FIELD(List, R"(json:"list")"), RTYPE_FIELD(Ptr, R"(json:"ptr")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(Q, R"(json:"q,string")"),
             RTYPE_FIELD(QP, R"(json:"qp,string")"), RTYPE_FIELD(T, R"(json:"t")"));
struct EmbInner {
  int64_t Own = 0;
};
RTYPE_RECORD(EmbInner, RTYPE_FIELD(Own, R"(json:"own")"));
struct EmbValue {
  int64_t Flat = 0;
  std::shared_ptr<EmbInner> In;
};
RTYPE_RECORD(EmbValue, RTYPE_FIELD(Flat, R"(json:"flat")"), RTYPE_EMBED(In, ""));
struct EmbOpt {
  bool Opt = false;
};
RTYPE_RECORD(EmbOpt, RTYPE_FIELD(Opt, R"(json:"opt")"));
struct EmbRaw {
  int64_t Raw = 0;
};
RTYPE_RECORD(EmbRaw, RTYPE_FIELD(Raw, R"(json:"raw")"));
struct Embedding;
struct EmbNode {
  int64_t V = 0;
  std::vector<Embedding> Kids;
};
RTYPE_RECORD(EmbNode, RTYPE_FIELD(V, R"(json:"v")"), RTYPE_FIELD(Kids, R"(json:"kids")"));
struct Embedding {
  std::string Name;
  std::shared_ptr<EmbMid> MidP;
  EmbValue Val;
  std::optional<EmbOpt> O;
  EmbRaw* R = nullptr;
  std::shared_ptr<EmbNode> Node;
};
RTYPE_RECORD(Embedding, RTYPE_FIELD(Name, R"(json:"name")"), RTYPE_EMBED(MidP, ""),
             RTYPE_EMBED(Val, ""), RTYPE_EMBED(O, ""), RTYPE_EMBED(R, ""), RTYPE_EMBED(Node, ""));

void fillEmbedding(Embedding* e) {
  e->MidP = std::make_shared<EmbMid>();
  e->MidP->Mid = 7;
  e->MidP->List = {9, 9};
  e->MidP->Ptr = std::make_unique<int64_t>(3);
  e->MidP->Leaf = std::make_unique<EmbLeaf>();
  e->MidP->Leaf->Note = "old";
  e->Val.In = std::make_shared<EmbInner>();
  e->Val.In->Own = 5;
  e->Node = std::make_shared<EmbNode>();
  e->Node->Kids.resize(1);
}

// Members promoted through embedded pointers decode in the record's routine: a null changes
// nothing and allocates nothing (a list or pointer member is not cleared), any other value
// allocates the absent pointees on the way, before a mismatch too; a raw pointer is its type
// error and the record goes on. Same values, errors and end positions, into empty and filled
// records, at the top and inside lists.
TEST(JitdecDecode, EmbeddedPointersAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Embedding>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<std::vector<Embedding>>()));
  const char* cases[] = {
      R"({"name":"a","mid":1,"deep":2,"note":"n","flat":3,"own":4,"opt":true,"v":5})",
      R"({"list":[1,2],"ptr":6,"m":{"a":1,"b":300},"q":"12","qp":"-3","t":"x"})",
      // Nulls leave the members and allocate nothing; quoted nulls are the members' own.
      R"({"mid":null,"deep":null,"list":null,"ptr":null,"m":null,"own":null,"opt":null})",
      R"({"q":null,"qp":null,"t":null,"kids":null,"v":null})", R"({"q":"null","qp":"null"})",
      R"({"deep":nul})", R"({"deep":nullx})",
      // Mismatches allocate the way first; the first one is reported, decoding goes on.
      R"({"deep":"x","name":"b"})", R"({"own":[1],"opt":1,"mid":2})", R"({"q":12,"qp":[]})",
      R"({"list":{},"m":[],"t":5,"note":7,"flat":"z"})", R"({"ptr":"p","kids":{"a":1}})",
      // The raw pointer cannot allocate: its type error, the value skipped.
      R"({"raw":1,"name":"c"})", R"({"raw":{"a":[1,"b"]},"mid":2,"raw":null})",
      R"({"deep":"x","raw":1})",
      // Repeats, case-insensitive names, blanks, unknown members.
      R"({"deep":1,"deep":null,"deep":3,"DEEP":4,"Mid":5})",
      " { \"deep\" : null , \"mid\" : 1 , \"own\" :\n2 } ", R"({"zz":1,"own":2})",
      // Recursion through a pointee.
      R"({"v":1,"kids":[{"v":2,"name":"k","kids":[{"deep":3}]},{"kids":null},{}]})",
      R"({"kids":[{"v":"x","kids":[{"raw":1}]}],"v":2})",
      // Malformed text.
      R"({"deep":})", R"({"deep":1)", R"({"mid":1,"deep":tru})", R"({"note":"\q"})",
      R"({"kids":[{"own":-}]})", R"({"qp":"1)", R"({"deep")",
  };
  for (const char* c : cases) {
    expectSame<Embedding>(c);
    expectSame<Embedding>(c, 0, &fillEmbedding);
    expectSame<Embedding>(c, OptionDisableUnknown);
    expectSame<Embedding>(c, OptionUseUnicodeErrors);
    expectSame<std::vector<Embedding>>(std::string("[") + c + "," + c + "]");
    expectSame<std::map<std::string, Embedding>>(std::string(R"({"k":)") + c + "}");
    if (::testing::Test::HasFatalFailure()) return;
  }
  onWorkerStack("jitdec-embedded", [] {
    // Within the level budget in an optimised build only: under the sanitizers the
    // non-generating decoder's frames meet the stack budget first (as in PointersAgree).
#if defined(__SANITIZE_ADDRESS__)
    const int depths[] = {10, 2000};
#else
    const int depths[] = {10, 400, 2000};
#endif
    for (int depth : depths) {
      expectSame<Embedding>(decodeNested(depth, "{\"kids\":[", "{\"deep\":1}", "]}"));
    }
  });
}

struct Untyped {
  rtype::Any A;
  rt::JsonNumber N;
  std::map<std::string, std::string> SS;
  std::map<rt::JsonNumber, int64_t> NK;
  std::vector<rtype::Any> LA;
  std::map<std::string, rtype::Any> MA;
  std::vector<rt::JsonNumber> LN;
  int64_t I = 0;
};
RTYPE_RECORD(Untyped, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(N, R"(json:"n")"),
             RTYPE_FIELD(SS, R"(json:"ss")"), RTYPE_FIELD(NK, R"(json:"nk")"),
             RTYPE_FIELD(LA, R"(json:"la")"), RTYPE_FIELD(MA, R"(json:"ma")"),
             RTYPE_FIELD(LN, R"(json:"ln")"), RTYPE_FIELD(I, R"(json:"i")"));

// Records with untyped fields, number texts, text-to-text maps and number-text keys get a
// routine that hands only those values to the non-generating decoder: same values, errors and
// end positions, on clean and hostile texts.
TEST(JitdecDecode, FormerlyRefusedFieldsAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Untyped>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<WithNumberKeys>()));
  const char* cases[] = {
      (R"({"a":{"x":[1,"two",null,true,{"y":-2.5e3}]},"n":-12.5e-3,"ss":{"k":"v","j":"w"},)"
       R"("nk":{"1":1,"2.5":2},"la":[1,{"a":[]},"s"],"ma":{"k":null,"j":[1]},"ln":[1,2e5],"i":7})"),
      R"({"a":null,"n":null,"ss":null,"nk":null,"la":null,"ma":null,"ln":null,"i":null})",
      R"({"a":"\u00e9\ud83d\ude00","n":"12","ss":{"k":1,"j":"w"},"nk":{"x":1},"i":1})",
      R"({"n":true,"i":"x","la":{},"ma":[],"ln":["a"],"a":1e999})",
      R"({"i":"first","a":{"k":1},"n":1})", R"({"ss":{"k":"v","k":"w"},"nk":{"1":1,"1.0":2}})",
      R"({"a":{"x":tru}})", R"({"n":1.})", R"({"ss":{"k":}})", R"({"nk":{"1":1,}})",
      R"({"la":[1,2)", R"({"a":"\q"})", R"({"ma":{"k":[1,{]}})", R"({"n":-})",
      " { \"a\" : [ 1 , { } ] , \"n\" : 0 , \"i\" : 3 } ",
      // Number texts: plain, quoted (escapes resolved), malformed, beyond the float range.
      R"({"n":"\u0031","ln":["1",2,"x",null,true,[1],{"a":1},"",-0],"i":1})",
      R"({"n":-0.5e3,"ln":[1.5E+3,0.0,-0,1e-400]})", R"({"n":01})", R"({"n":1e999})",
      R"({"n":"1e999","i":2})", R"({"n":1e0000000001})", R"({"n":1e-0000000001})",
      R"({"n":123456789012345678901234567890})", R"({"n":-1.e5})", R"({"n":1.5e})",
      R"({"n":" 1"})", R"({"n":"","i":3})", R"({"n":"\q"})", R"({"n":"12})", R"({"n":[1,2})",
      R"({"n":tru})", R"({"n":nul})", R"({"n":null,"ln":[null,1]})", R"({"n":1x})",
      R"({"ln":[1,2,3,4,5,6,7,8,9,10,"11"],"n":{"x":[1,{]}})", R"({"n":-})", R"({"n":-a})",
      // Untyped numbers beyond the float range: refused also where number texts are kept.
      R"({"a":[1e999],"i":1})", R"({"la":[1,{"k":-1e400}]})", R"({"ma":{"k":1e999}})",
      R"({"a":1e0000000001})", R"({"a":{"k":[1e308,1e-999]}})",
  };
  for (const std::string& c : std::vector<std::string>(std::begin(cases), std::end(cases))) {
    expectSame<Untyped>(c);
    expectSame<Untyped>(c, OptionUseNumber);
    expectSame<Untyped>(c, OptionDisableUnknown);
    expectSame<std::vector<Untyped>>("[" + c + "," + c + "]");
  }
  // An integer of 400 digits overflows the float range; one of 300 does not.
  expectSame<Untyped>("{\"n\":" + std::string(400, '7') + ",\"i\":1}");
  expectSame<Untyped>("{\"ln\":[" + std::string(300, '7') + "],\"i\":1}");
  expectSame<Untyped>(R"({"zz":1,"a":{"q":1},"i":2})", OptionDisableUnknown);
  // Untyped values go through the generated generic decoder; values nested past its limit, and
  // malformed ones, through the non-generating decoder, as at the top.
  expectSame<Untyped>(R"({"a":[1,-2,3.5,1e400,18446744073709551616],"i":1})", OptionUseInt64);
  onWorkerStack("jitdec-untyped", [] {
    for (int depth : {999, 1000, 1001, 3000}) {
      expectSame<Untyped>("{\"a\":" + decodeNested(depth, "[", "1", "]") + ",\"i\":1}");
      expectSame<Untyped>("{\"a\":" + decodeNested(depth, "{\"k\":", "1", "}") + ",\"i\":1}");
    }
  });
  expectSame<WithNumberKeys>(R"({"M":{"1.5":2,"x":3}})");
}

// Every number form in untyped fields (the value itself, list elements, map values, deep
// inside), at the end of the document, before blanks and a NUL, under each combination of the
// number and text options: the same values from both decoders (under BRISA_USE_FASTMAP=1 the
// generated one hands the fields to the fast untyped builder, the reference builds them with
// the fallback one).
TEST(JitdecDecode, UntypedNumbersUnderEveryOptionAgree) {
  const std::string forms[] = {
      "0", "-0", "0.0", "-0.0", "1E+2", "1e-2", "-1.50e3", "1e-400", "1e400", "1e0000000001",
      "1e-0000000001", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "9007199254740993", std::string(400, '9'), "-", "01", "-01", "1.",
      ".5", "1e", "+1", "0x1", "1e+", "-0e-0",
  };
  const uint64_t sets[] = {
      0, OptionUseNumber, OptionUseInt64, OptionCopyString, OptionUseNumber | OptionUseInt64,
      OptionUseNumber | OptionCopyString, OptionUseInt64 | OptionCopyString,
      OptionUseNumber | OptionUseInt64 | OptionCopyString,
  };
  for (const std::string& n : forms) {
    const std::string docs[] = {
        "{\"a\":" + n + "}",
        "{\"i\":1,\"a\":" + n + " \t\n}",
        "{\"a\":[" + n + "," + n + "],\"la\":[" + n + "],\"ma\":{\"k\":" + n + "}}",
        "{\"a\":{\"k\":[{\"j\":" + n + "}],\"\\u00e9\":" + n + "},\"i\":2}",
        "{\"a\":{\"\xff\":" + n + ",\"\\ud800\":[" + n + "]}}",
        "{\"ma\":{\"k\":{\"j\":[[[" + n + "]]]}},\"a\":" + n + "}" + std::string(1, '\0'),
        "[{\"a\":" + n + "},{\"la\":[{\"x\":" + n + "}]}]",
    };
    for (uint64_t opts : sets) {
      for (const std::string& d : docs) {
        SCOPED_TRACE(::testing::Message() << "options " << opts << ": " << d.substr(0, 80));
        if (d[0] == '[') {
          expectSame<std::vector<Untyped>>(d, opts);
        } else {
          expectSame<Untyped>(d, opts);
        }
        // The same texts into a list of any and a map of any (under the switch both decoders
        // build these with the fast builder; eface_test compares it with the fallback one).
        expectSame<std::vector<rtype::Any>>("[" + d + "," + n + "]", opts);
        expectSame<std::map<std::string, rtype::Any>>("{\"k\":" + d + ",\"j\":" + n + "}", opts);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// A null repeating a key inside an untyped field: the earlier value stays under
// BRISA_USE_FASTMAP=1 (the fast builder's documented difference), the null is stored otherwise;
// a member of a map-of-any field itself, and the field itself, take the null in both modes.
TEST(JitdecDecode, NullRepeatingAKeyInUntypedFields) {
  struct Case {
    const char* text;
    const char* fastKeeps;  // the field under the switch, as encoded; null when as elsewhere
  };
  const Case cases[] = {
      {R"({"a":{"k":1,"k":null}})", R"({"k":1})"},
      {R"({"la":[{"k":[1],"k":null}]})", R"([{"k":[1]}])"},
      {R"({"ma":{"j":{"k":1,"k":null}}})", R"({"j":{"k":1}})"},
      {R"({"ma":{"k":1,"k":null}})", nullptr},
      {R"({"a":{"k":1},"a":null})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (!envs::UseFastMap() || c.fastKeeps == nullptr) {
      expectSame<Untyped>(c.text);
      continue;
    }
    Untyped u;
    int64_t pos = 0;
    base::Error err;
    ASSERT_TRUE(Decode(c.text, &pos, 0, rtype::TypeOf<Untyped>(), &u, &err));
    ASSERT_FALSE(err);
    const rtype::Any field = !u.A.IsNil()   ? u.A
                             : !u.LA.empty() ? rtype::Any(u.LA)
                                             : rtype::Any(u.MA);
    EXPECT_EQ(*ConfigStd().Marshal(field), c.fastKeeps);
  }
}

// Skipped and untyped values whose nesting takes the document just within, or just past, the
// parser's bound on the whole document (4096 levels): the routine reads them where the
// parser's check of the value alone would pass, and the decoders still agree, on a worker's
// stack.
TEST(JitdecDecode, ValuesAtTheParsersNestingBoundAgree) {
  onWorkerStack("jitdec-bound", [] {
    for (int levels : {4094, 4095, 4096}) {
      const std::string list = decodeNested(levels, "[", "1", "]");
      const std::string objects = decodeNested(levels, "{\"a\":", "1", "}");
      for (uint64_t o : {uint64_t{0}, OptionNoValidateJSON}) {
        // An unknown member, and one inside a list of records.
        expectSame<Kinds>("{\"zz\":" + list + ",\"i8\":1}", o);
        expectSame<Kinds>("{\"zz\":" + objects + ",\"i8\":1}", o);
        expectSame<std::vector<Kinds>>("[{\"zz\":" + list + "}]", o);
        // Untyped values: a field, a list element, a map value.
        expectSame<Untyped>("{\"a\":" + list + ",\"i\":1}", o);
        expectSame<Untyped>("{\"la\":[" + list + "],\"i\":1}", o);
        expectSame<Untyped>("{\"ma\":{\"k\":" + objects + "},\"i\":1}", o);
        expectSame<std::vector<Untyped>>("[{\"a\":" + list + "}]", o);
        // Values no field takes: a text map's, a byte list's elements.
        expectSame<Untyped>("{\"ss\":{\"k\":" + list + "},\"i\":1}", o);
        expectSame<Bytes>("{\"b\":[1," + list + "],\"n\":1}", o);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  });
}

// Exponents of ten digits or more (padded with zeros, or of a value past the range) read alike
// in the routines and the validating parser: float fields, untyped values, number texts and
// skipped members.
TEST(JitdecDecode, LongExponentsFollowTheParser) {
  const char* typed[] = {
      R"({"f64":1e0000000001,"f32":-1e-0000000001,"l":[1]})", R"({"f64":-1e-00000000001})",
      R"({"f64":0.0000000001e0000000308})", R"({"f32":1e0000000039,"i64":1})",
      R"({"ml":{"a":[1.5,1e0000000001]}})", R"({"ml":{"a":[2.5e-0000000003,1.25E+0000000000]}})",
      R"({"f32":12345678901.5,"f64":-0.00000000001})", R"({"f64":1E+0000000000})",
      R"({"f64":1e99999999999999999999})", R"({"f64":1e-99999999999999999999,"i64":2})",
      R"({"f64":0e0000000001})", R"({"unknown":1e0000000001,"i64":3})",
      R"({"unknown":[-1e00000000999],"i64":4})",
  };
  for (const char* c : typed) expectSame<Kinds>(c);
  const char* untyped[] = {
      R"({"a":1e0000000001,"i":1})", R"({"la":[1e-00000000001]})", R"({"a":[1e00000000000999]})",
      R"({"ma":{"k":-1e0000000308},"i":2})", R"({"n":1e0000000001})", R"({"ln":[1e-0000000001]})",
      R"({"a":{"k":0e0000000001},"i":3})", R"({"a":"1e0000000001","n":"1e0000000001"})",
  };
  // Long mantissas: 250 digits with a two-digit exponent overflow, 200 do not.
  const std::string longer = "{\"a\":[1," + std::string(250, '9') + "e99],\"i\":1}";
  const std::string shorter = "{\"a\":{\"k\":" + std::string(200, '9') + "e99},\"i\":1}";
  for (uint64_t opts : {uint64_t{0}, OptionUseNumber, OptionUseInt64}) {
    for (const char* c : untyped) expectSame<Untyped>(c, opts);
    expectSame<Untyped>(longer, opts);
    expectSame<Untyped>(shorter, opts);
  }
  // At the top, into an untyped value; the generic value decoder notes such numbers as it reads
  // them, also far into a long value, in long integers and in three-digit exponents.
  std::string late = "[";
  for (int i = 0; i < 3000; i++) late += "1.5,\"1e0000000001\",123456.789e-12,";
  std::vector<std::string> top = {
      "1e0000000001", "[1e-0000000001,2]", R"({"k":-1e00000000001,"j":[1.5e0000000000]})",
      "1e999", R"({"k":"1e0000000001"})", late + "1e0000000001]", late + "-1e309]",
      late + "1.7976931348623157e308]", late + "[" + std::string(400, '7') + "]]",
      "{\"k\":[" + std::string(199, '9') + "," + std::string(310, '9') + "]}",
      "[" + std::string(230, '9') + "e99," + std::string(250, '9') + "e-99]",
  };
  for (uint64_t opts : {uint64_t{0}, OptionUseNumber, OptionUseInt64}) {
    for (const std::string& c : top) {
      rtype::Any gen, ref;
      int64_t genPos = 0, refPos = 0;
      base::Error genErr;
      const bool served = Decode(c, &genPos, opts, rtype::TypeOf<rtype::Any>(), &gen, &genErr);
      if (envs::UseFastMap()) {
        // The switch leaves an untyped target at the top to the non-generating decoder (its
        // fast builder): the entry serves none, so there is nothing to compare.
        EXPECT_FALSE(served) << c;
        EXPECT_EQ(genPos, 0) << c;
        continue;
      }
      ASSERT_TRUE(served) << c;
      const std::string_view view(c);
      base::Error refErr = optdec::Decode(&view, &refPos, opts, rtype::TypeOf<rtype::Any>(), &ref);
      EXPECT_EQ(genErr.Message(), refErr.Message()) << c;
      EXPECT_EQ(genPos, refPos) << c;
      if (base::As<errors::SyntaxErrorObject>(refErr) != nullptr) continue;
      EXPECT_EQ(*ConfigStd().Marshal(gen), *ConfigStd().Marshal(ref)) << c;
    }
  }
}

// A table of untyped values around the places where the generic value decoder notes numbers
// (floats of five bytes, integers of 200), where its nesting bound lies, and where members
// repeat, under each option set: at the top, in untyped fields and in a held pointer's value.
TEST(JitdecDecode, UntypedValuesAgreeAroundTheNotedNumbers) {
  std::vector<std::string> values = {
      "1.5", "1.25", "12.5", "1e30", "1e309", "-1e309", "1e400", "1E+0005", "1e-400", "1e+99",
      "1e0000000001", "1e000000001", "-1e-0000000001", "1e9999", "-0", "-0.0", "0e0", "01",
      "-01", "1.", ".5", "1e", "1e+", "-", "0.000001", "9.9e307", "1.7976931348623157e308",
      "1.7976931348623159e308", "4e-324", "2e-324", R"("1e309")", R"({"1e309":1e309})",
      R"({"1e0000000001":"1e0000000001"})", R"({"a":1,"a":2})", R"({"a":{"x":1},"a":{"y":2}})",
      R"({"b":1,"a":2,"b":[3]})", R"({"a":[1,2],"a":[3]})", R"({"b":{"x":1},"a":0,"b":{"y":2}})",
      R"({"z":1,"a":2,"m":3,"a":4,"z":5})", R"({"\u0061":1,"a":2})", R"({"a":1,"\u0061":{}})",
      R"({"\ud800":1})", R"({"\ud800x":1,"a":"\udc00"})", "{\"\xff\":1}", "{\"k\":\"\xff\"}",
      R"({"a":1,"a":1e309})", R"([1e309,"x"])", R"({"k":[1,{"j":-1e400}]})",
  };
  for (int digits : {198, 199, 200, 201, 202, 308, 309, 310}) {
    values.push_back(std::string(static_cast<size_t>(digits), '9'));
    values.push_back("-" + std::string(static_cast<size_t>(digits), '9'));
    values.push_back("1" + std::string(static_cast<size_t>(digits - 1), '0'));
    values.push_back(std::string(static_cast<size_t>(digits), '9') + ".5");
    values.push_back("[" + std::string(static_cast<size_t>(digits), '9') + "e99]");
  }
  std::vector<std::string> deep;
  for (int depth : {999, 1000, 1001, 2047, 2048, 2049, 4095, 4096, 4097}) {
    for (const char* inner : {"1e309", "1", "1e0000000001"}) {
      const size_t d = static_cast<size_t>(depth);
      deep.push_back(std::string(d, '[') + inner + std::string(d, ']'));
      std::string objects;
      for (int i = 0; i < depth; i++) objects += "{\"k\":";
      deep.push_back(objects + inner + std::string(d, '}'));
    }
  }
  values.insert(values.end(), deep.begin(), deep.end());
  const uint64_t options[] = {0,
                              OptionUseNumber,
                              OptionUseInt64,
                              OptionDisableUnknown,
                              OptionNoValidateJSON,
                              OptionValidateString,
                              OptionUseUnicodeErrors,
                              OptionUseNumber | OptionUseUnicodeErrors | OptionValidateString,
                              OptionUseInt64 | OptionNoValidateJSON | OptionDisableUnknown};
  for (uint64_t opts : options) {
    for (const std::string& v : values) {
      SCOPED_TRACE(v.substr(0, 80) + " options " + std::to_string(opts));
      expectSameWhereTaken<rtype::Any>(v, opts);
      expectSameWhereTaken<Untyped>(R"({"a":)" + v + R"(,"i":1})", opts);
      expectSameWhereTaken<Untyped>(R"({"la":[)" + v + "," + v + R"(],"ma":{"k":)" + v + "}}", opts);
      expectSameWhereTaken<Untyped>(R"({"a":)" + v + "}", opts, [](Untyped* u) {
        u->A = std::make_shared<rtype::Any>(std::string("held"));
      });
    }
  }
  // The deep ones again on a worker's stack.
  onWorkerStack("jitdec-noted", [&] {
    for (uint64_t opts : {uint64_t{0}, OptionUseNumber, OptionUseInt64}) {
      for (const std::string& v : deep) {
        SCOPED_TRACE(v.substr(0, 80) + " options " + std::to_string(opts));
        expectSameWhereTaken<rtype::Any>(v, opts);
        expectSameWhereTaken<Untyped>(R"({"la":[)" + v + R"(],"a":)" + v + "}", opts);
      }
    }
  });
}

// Under string validation a text holding invalid UTF-8 is read as the non-generating decoder
// reads it, each bad sequence made U+FFFD: in typed strings, keys and skipped members.
TEST(JitdecDecode, InvalidUtf8UnderStringValidationAgrees) {
  const char* docs[] = {"{\"s\":\"\xff\"}", "{\"m\":{\"\xff\":1}}", "{\"um\":{\"k\":\"a\xc3\"}}",
                        "{\"zz\":\"\xff\",\"s\":\"x\"}", "{\"s\":\"\xed\xa0\x80\",\"i8\":\"\xff\"}",
                        "{\"ins\":[{\"tags\":[\"\xc3\xa9\",\"\xe9\"]}]}"};
  for (const char* d : docs) {
    SCOPED_TRACE(d);
    expectSameWhereTaken<Kinds>(d, OptionValidateString);
    expectSameWhereTaken<Kinds>(d, OptionValidateString | OptionUseUnicodeErrors);
  }
}

// A null into an untyped field that holds a value makes it nil, except that a held non-null
// pointer to a pointer has that inner pointer cleared; other values replace what it held.
TEST(JitdecDecode, NullsIntoHeldUntypedValuesAgree) {
  void (*fills[])(Untyped*) = {
      [](Untyped* u) { u->A = int64_t{5}; },
      [](Untyped* u) { u->A = std::string("held"); },
      [](Untyped* u) { u->A = std::make_shared<int64_t>(3); },
      [](Untyped* u) {
        u->A = std::make_shared<std::shared_ptr<int64_t>>(std::make_shared<int64_t>(4));
      },
      [](Untyped* u) { u->A = std::shared_ptr<int64_t>(); },
      // Held pointers to records, lists, untyped values, number texts and texts: decoded into.
      [](Untyped* u) { u->A = std::make_shared<Inner>(Inner{"held", 9, {"t"}}); },
      [](Untyped* u) { u->A = std::make_shared<std::vector<int64_t>>(3, 1); },
      [](Untyped* u) { u->A = std::make_shared<rtype::Any>(std::string("inner")); },
      [](Untyped* u) { u->A = std::make_shared<rt::JsonNumber>("5"); },
      [](Untyped* u) { u->A = std::make_shared<std::string>("s"); },
      [](Untyped* u) { u->A = std::make_shared<double>(2.5); },
      [](Untyped* u) { u->A = std::make_shared<std::vector<float>>(); },
  };
  const char* cases[] = {
      R"({"a":null})", R"({"a" :  null ,"i":1})", R"({"a":nul})", R"({"a":nullx})",
      // Numbers with exponents of ten digits.
      R"({"a":1e-0000000001,"i":1})", R"({"a":[-25E-00000000001],"i":2})",
      R"({"a":{"n":1e-0000000001}})", R"({"a":1e0000000001})",
      R"({"a":1,"i":2})", R"({"a":{"k":[1,null]}})", R"({"a":"s"})", R"({"a":[1,2})",
      R"({"a":{"name":"x","n":2,"tags":["u",null]},"i":3})", R"({"a":{"name":1,"n":"x"},"i":4})",
      R"({"a":[7,"x",8],"i":5})", R"({"a":{"name":"\q"}})", R"({"a":"1e5","i":6})",
  };
  for (auto* fill : fills) {
    for (const char* c : cases) {
      expectSame<Untyped>(c, 0, fill);
      expectSame<Untyped>(c, OptionUseNumber, fill);
      expectSame<Untyped>(c, OptionUseInt64, fill);
      // A nil value and a held null pointer encode alike: their types are compared too.
      Untyped gen, ref;
      fill(&gen);
      fill(&ref);
      int64_t genPos = 0, refPos = 0;
      base::Error genErr;
      ASSERT_TRUE(Decode(c, &genPos, 0, rtype::TypeOf<Untyped>(), &gen, &genErr));
      const std::string_view view(c);
      base::Error refErr = optdec::Decode(&view, &refPos, 0, rtype::TypeOf<Untyped>(), &ref);
      if (base::As<errors::SyntaxErrorObject>(refErr) != nullptr) continue;
      EXPECT_EQ(gen.A.type(), ref.A.type()) << c;
    }
  }
}

struct HeldOnly {
  int64_t V = 0;
  std::string S;
};
RTYPE_RECORD(HeldOnly, RTYPE_FIELD(V, R"(json:"v")"), RTYPE_FIELD(S, R"(json:"s")"));
struct HeldAtTop {
  int64_t V = 0;
};
RTYPE_RECORD(HeldAtTop, RTYPE_FIELD(V, R"(json:"v")"));

// An untyped value holding a non-null pointer is decoded into the pointed-to value by the
// routine of its type, inside a record and at the top; the value keeps its pointer.
TEST(JitdecDecode, HeldPointersDecodeByTheirTypesRoutine) {
  ASSERT_FALSE(Built(rtype::TypeOf<HeldOnly>()));
  Untyped u;
  auto held = std::make_shared<HeldOnly>();
  u.A = held;
  int64_t pos = 0;
  base::Error err;
  ASSERT_TRUE(Decode(R"({"a":{"v":4,"s":"x"},"i":1})", &pos, 0, rtype::TypeOf<Untyped>(), &u,
                     &err));
  EXPECT_FALSE(err);
  EXPECT_TRUE(Built(rtype::TypeOf<HeldOnly>()));
  ASSERT_NE(u.A.As<std::shared_ptr<HeldOnly>>(), nullptr);
  EXPECT_EQ(u.A.As<std::shared_ptr<HeldOnly>>()->get(), held.get());
  EXPECT_EQ(held->V, 4);
  EXPECT_EQ(held->S, "x");

  ASSERT_FALSE(Built(rtype::TypeOf<HeldAtTop>()));
  auto top = std::make_shared<HeldAtTop>();
  rtype::Any a(top);
  pos = 0;
  ASSERT_TRUE(Decode(R"( {"v":8} )", &pos, 0, rtype::TypeOf<rtype::Any>(), &a, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(pos, 8);
  EXPECT_TRUE(Built(rtype::TypeOf<HeldAtTop>()));
  EXPECT_EQ(top->V, 8);
  // A null makes it nil: left to the non-generating decoder.
  pos = 0;
  EXPECT_FALSE(Decode(" null", &pos, 0, rtype::TypeOf<rtype::Any>(), &a, &err));
  ASSERT_FALSE(brisa::Unmarshal(" null", &a));
  EXPECT_TRUE(a.IsNil());
}

struct Unfilled {
  void* C = nullptr;
  void* F = nullptr;
  std::vector<void*> LC;
  int64_t I = 0;
  std::string S;
};
RTYPE_RECORD(Unfilled, RTYPE_FIELD(C, R"(json:"c")"), RTYPE_FIELD(F, R"(json:"f")"),
             RTYPE_FIELD(LC, R"(json:"lc")"), RTYPE_FIELD(I, R"(json:"i")"),
             RTYPE_FIELD(S, R"(json:"s")"));

// Fields of types no decoder fills: the record has a routine; a null leaves them, any other
// value is the unsupported-type error, kept while the other members decode.
TEST(JitdecDecode, UnsupportedFieldsAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Unfilled>()));
  const char* cases[] = {
      R"({"c":null,"f":null,"lc":null,"i":1,"s":"x"})", R"({"c":1,"i":2,"s":"y"})",
      R"({"i":"x","f":{"a":[1]},"s":3})", R"({"lc":[1,null,[2]],"i":3})", R"({"c":[1,)",
      R"({"f":"\q","i":4})", R"({"c":nul})", R"({"zz":1,"c":true,"i":5})",
  };
  for (const char* c : cases) {
    for (uint64_t opts : {uint64_t{0}, OptionDisableUnknown}) {
      const rtype::Type* t = rtype::TypeOf<Unfilled>();
      Unfilled gen, ref;
      int64_t genPos = 0, refPos = 0;
      base::Error genErr;
      ASSERT_TRUE(Decode(c, &genPos, opts, t, &gen, &genErr));
      const std::string_view view(c);
      base::Error refErr = optdec::Decode(&view, &refPos, opts, t, &ref);
      EXPECT_EQ(genErr.Message(), refErr.Message()) << c;
      EXPECT_EQ(genPos, refPos) << c;
      if (base::As<errors::SyntaxErrorObject>(refErr) != nullptr) continue;
      EXPECT_EQ(gen.I, ref.I) << c;
      EXPECT_EQ(gen.S, ref.S) << c;
      EXPECT_EQ(gen.LC.size(), ref.LC.size()) << c;
    }
  }
}

struct Quoted {
  int64_t I = 0;
  uint8_t U = 0;
  bool B = false;
  double F = 0;
  std::string S;
  std::shared_ptr<int32_t> P;
  RawHook R;
  int64_t Plain = 0;
  rt::JsonNumber N;
  int8_t I8 = 0;
  float F32 = 0;
  std::shared_ptr<std::string> PS;
  std::shared_ptr<rt::JsonNumber> PN;
  std::shared_ptr<std::shared_ptr<int64_t>> PP;
};
RTYPE_RECORD(Quoted, RTYPE_FIELD(I, R"(json:"i,string")"), RTYPE_FIELD(U, R"(json:"u,string")"),
             RTYPE_FIELD(B, R"(json:"b,string")"), RTYPE_FIELD(F, R"(json:"f,string")"),
             RTYPE_FIELD(S, R"(json:"s,string")"), RTYPE_FIELD(P, R"(json:"p,string")"),
             RTYPE_FIELD(R, R"(json:"r,string")"), RTYPE_FIELD(Plain, R"(json:"plain")"),
             RTYPE_FIELD(N, R"(json:"n,string")"), RTYPE_FIELD(I8, R"(json:"i8,string")"),
             RTYPE_FIELD(F32, R"(json:"f32,string")"), RTYPE_FIELD(PS, R"(json:"ps,string")"),
             RTYPE_FIELD(PN, R"(json:"pn,string")"), RTYPE_FIELD(PP, R"(json:"pp,string")"));
struct QuotedChains {
  std::shared_ptr<std::shared_ptr<int64_t>> PP;
  std::shared_ptr<std::shared_ptr<std::optional<std::string>>> PPP;
  std::optional<std::shared_ptr<bool>> OP;
  std::shared_ptr<int32_t*> PR;
  int64_t I = 0;
};
RTYPE_RECORD(QuotedChains, RTYPE_FIELD(PP, R"(json:"pp,string")"),
             RTYPE_FIELD(PPP, R"(json:"ppp,string")"), RTYPE_FIELD(OP, R"(json:"op,string")"),
             RTYPE_FIELD(PR, R"(json:"pr,string")"), RTYPE_FIELD(I, R"(json:"i")"));

void fillQuotedChains(QuotedChains* q) {
  q->PP = std::make_shared<std::shared_ptr<int64_t>>(std::make_shared<int64_t>(5));
  q->OP = std::make_shared<bool>(true);
}

// The "string" option applies to a scalar or one pointer to it: on a chain of pointers it is
// ignored, by both decoders alike (each level followed, allocated when absent; a pointer that
// cannot allocate is its type error).
TEST(JitdecDecode, QuotedPointerChainsAgree) {
  const char* cases[] = {
      R"({"pp":"3","ppp":"\"a\"","op":"true","i":1})", R"({"pp":null,"ppp":null,"op":null})",
      R"({"pp":"null","ppp":"null","op":"nul\u006c","i":2})", R"({"pp":"x","op":"1","i":3})",
      R"({"pp":3,"ppp":"a","op":[true],"i":4})", R"({"pp":"1","pp":"2","pp":"null"})",
      R"({"pr":"7","i":5})", R"({"pr":"null","pr":null,"i":6})", R"({"pp":"\q"})",
      R"({"pp":"9223372036854775808","ppp":"\"\\ud800\"","i":7})", R"({"pp":"1)",
  };
  for (const char* c : cases) {
    expectSame<QuotedChains>(c);
    expectSame<QuotedChains>(c, 0, &fillQuotedChains);
    expectSame<QuotedChains>(c, OptionUseUnicodeErrors);
    expectSame<std::vector<QuotedChains>>(std::string("[") + c + "," + c + "]");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

struct QuotedText {
  Tag T;
};
RTYPE_RECORD(QuotedText, RTYPE_FIELD(T, R"(json:"t,string")"));

// Fields with the "string" option: the record has a routine, the quoted values follow the
// non-generating decoder's rules (which ignore the option on a record field).
TEST(JitdecDecode, StringOptionFieldsAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Quoted>()));
  expectSame<QuotedText>(R"({"t":"a"})");
  expectSame<QuotedText>(R"({"t":""a""})");
  const char* cases[] = {
      (R"({"i":"-12","u":"255","b":"true","f":"1.5e3","s":"\"x\\ny\"","p":"7","r":"\"q\"",)"
       R"("plain":1})"),
      R"({"i":null,"p":null,"b":"null","s":null,"r":null})", R"({"i":"null","p":"null"})",
      R"({"i":12,"u":"256","b":"yes","f":"x","s":"plain","p":"1.5","plain":2})",
      R"({"i":" 1","u":"1 ","b":"\u0074rue","f":"","p":{}})", R"({"i":"1","i":"2"})",
      R"({"i":"1,"plain":3})", R"({"i":"\q"})", R"({"s":"\"\\u12\""})", R"({"i":"12)",
      R"({"zz":1,"i":"5"})",
      // Quoted nulls, near misses of them and values that are no strings.
      R"({"i":"null","u":"null","b":"null","f":"null","s":"null","p":"null","plain":4})",
      R"({"i":"nul","p":"nul"})", R"({"i":"nullx","p":"null "})", R"({"p":"nul\u006c"})",
      R"({"i":"null)", R"({"p":"null)", R"({"i":"nu)", R"({"i":")", R"({"i":"")",
      R"({"i":12,"p":34,"s":true,"b":[1],"f":{"x":1},"u":null,"plain":5})",
      R"({"p":[1,{"a":null}],"i":"1"})", R"({"p":"\"1\"","s":"\"\""})",
      // Escapes in the quoted text, inner strings, the narrow and the number-text kinds.
      R"({"i":"\u0031\u0032","s":"\u0022ab\u0022","n":"\u0031","b":"f\u0061lse"})",
      R"({"n":"12","ps":"\"a\"","pn":"-0.5e3","i8":"127","f32":"3.4e38","pp":"3"})",
      R"({"i8":"128","n":"1x","ps":"x","pn":"","f32":"3.5e38","plain":6})",
      R"({"i8":"-129","n":"\"1\"","ps":"null","pn":"null","pp":"null","f32":"1e-50"})",
      R"({"s":" \"a\" ","ps":"\"\\u00e9\\n\"","n":" 1","f":"1e400","u":"-1","i":"+1"})",
      R"({"s":"\"a\"x","i":"9223372036854775808","u":"18446744073709551616"})",
      R"({"s":"\"a\"\"b\"","i8":"0x1"})", R"({"s":"\"\\q\"","i":"1"})",
      R"({"s":"\"\\ud800\"","ps":"\"\\ud83d\\ude00\""})", R"({"s":"\"\u0001\""})",
      R"({"i":"\x"})", R"({"n":"\ud800"})", R"({"s":"\"a)", R"({"n":"1)", R"({"ps":")",
      R"({"b":" true ","b":"false","b":"True","i":"1"})", R"({"n":"1","n":"x","plain":7})",
  };
  for (const char* c : cases) {
    expectSame<Quoted>(c);
    expectSame<Quoted>(c, OptionDisableUnknown);
    expectSame<Quoted>(c, OptionUseUnicodeErrors);
    expectSame<std::vector<Quoted>>(std::string("[") + c + "," + c + "]");
  }
}

// A text type with its own JSON unmarshaler, which a "string" option applies to: it gets the
// quoted content, unescaped; texts with "bad" fail.
struct Celsius : std::string {
  base::Error UnmarshalJSON(std::string_view text) {
    if (text.find("bad") != std::string_view::npos) return base::New("bad celsius");
    assign("c:" + std::string(text));
    return nullptr;
  }
};
RTYPE_NAMED(Celsius, std::string);

// A text type whose unmarshaler decodes its text as a record, through the codec's entry, and
// appends the record's name: its errors are that decode's, about its own text.
struct Reparsed : std::string {
  base::Error UnmarshalJSON(std::string_view text) {
    Inner in;
    base::Error err = brisa::Unmarshal(text, &in);
    append("+" + in.Name);
    return err;
  }
};
RTYPE_NAMED(Reparsed, std::string);

struct QuotedHooks {
  Celsius C;
  std::shared_ptr<Celsius> PC;
  std::optional<Celsius> OC;
  std::vector<Celsius> L;
  Celsius Plain;
  int64_t I = 0;
  Reparsed R;
  Reparsed RP;
};
RTYPE_RECORD(QuotedHooks, RTYPE_FIELD(C, R"(json:"c,string")"),
             RTYPE_FIELD(PC, R"(json:"pc,string")"), RTYPE_FIELD(OC, R"(json:"oc,string")"),
             RTYPE_FIELD(L, R"(json:"l,string")"), RTYPE_FIELD(Plain, R"(json:"plain")"),
             RTYPE_FIELD(I, R"(json:"i")"), RTYPE_FIELD(R, R"(json:"r,string")"),
             RTYPE_FIELD(RP, R"(json:"rp")"));

// The same members promoted through an embedded pointer, where a null not quoted allocates
// nothing and reaches no unmarshaler.
struct QuotedHooksBehind {
  std::shared_ptr<QuotedHooks> Q;
};
RTYPE_RECORD(QuotedHooksBehind, RTYPE_EMBED(Q, ""));

// A text type with only a text unmarshaler, which the "string" option cannot apply to.
struct TextOnly : std::string {
  base::Error UnmarshalText(std::string_view text) {
    assign(text);
    return nullptr;
  }
};
RTYPE_NAMED(TextOnly, std::string);
struct QuotedTextOnly {
  TextOnly T;
  int64_t I = 0;
};
RTYPE_RECORD(QuotedTextOnly, RTYPE_FIELD(T, R"(json:"t,string")"), RTYPE_FIELD(I, R"(json:"i")"));

void fillQuotedHooks(QuotedHooks* q) {
  q->C.assign("old");
  q->PC = std::make_shared<Celsius>();
  q->PC->assign("old");
  q->OC.emplace();
}

// "string"-option fields of types with their own JSON unmarshaler decode in the routine, by
// the non-generating decoder's rules: the unmarshaler gets the string's unescaped content, a
// quoted null leaves the value (clears a pointer), a null not quoted reaches the unmarshaler as
// "null" (clears a pointer), a value that is no string is a mismatch of a string; a failing
// unmarshaler's error is kept while the record goes on.
TEST(JitdecDecode, QuotedUnmarshalersAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<QuotedHooks>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<QuotedHooksBehind>()));
  const char* cases[] = {
      R"({"c":"12","pc":"x","oc":"\"q\"","plain":"p","i":1})", R"({"c":"","pc":"","l":["a"]})",
      R"({"c":null,"pc":null,"oc":null,"i":2})", R"({"c":"null","pc":"null","oc":"null"})",
      R"({"c":"nul\u006c","pc":"\u006eull","oc":"nul"})", R"({"c":"null ","pc":" null"})",
      // Values that are no strings: mismatches of a string, skipped.
      R"({"c":12,"pc":[1,"a"],"oc":{"a":null},"i":3})", R"({"c":true,"pc":1.5,"i":4,"c":"a"})",
      // A failing unmarshaler, also behind escapes; the record goes on.
      R"({"c":"bad","i":5,"pc":"ok"})", R"({"pc":"bad","c":"bad2","i":6})",
      R"({"c":"\u0062ad","i":7})", R"({"oc":"ba\u0064"})", R"({"c":1,"pc":"bad"})",
      // Escapes, blanks, repeats.
      R"({"c":"\ud83d\ude00\n\"x\"","pc":"caf\u00e9"})", R"({"c":"\ud800","pc":"\udc00"})",
      " { \"c\" : \"a\" , \"pc\" : null , \"oc\" :\n\"b\" } ", R"({"c":"1","c":"2","c":null})",
      // Malformed text.
      R"({"c":nul})", R"({"c":nullx})", R"({"c":"\q"})", R"({"c":"1)", R"({"pc":"1)",
      R"({"oc":n})", R"({"c":"a","i":})", R"({"c":-})",
      // An unmarshaler's own errors, from a decode of its text, are kept as they are.
      R"({"r":"{\"n\":\"x\"}","i":1,"r":"{\"name\":\"b\"}"})",
      R"({"rp":{"name":"a","n":"x"},"i":2,"rp":{"n":[]}})",
      R"({"c":"bad","r":"{\"n\":\"x\"}"})", R"({"r":"{\"name\":1","i":3,"c":"x"})",
      R"({"rp":{"name":"a"},"r":"[","i":4,"r":"{\"n\":\"x\"}"})",
  };
  for (const char* c : cases) {
    expectSame<QuotedHooks>(c);
    expectSame<QuotedHooks>(c, 0, &fillQuotedHooks);
    expectSame<QuotedHooks>(c, OptionDisableUnknown);
    expectSame<QuotedHooks>(c, OptionUseUnicodeErrors);
    expectSame<std::vector<QuotedHooks>>(std::string("[") + c + "," + c + "]");
    expectSame<QuotedHooksBehind>(c);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // An unmarshaler's syntax error is about its own text, not the document: the values agree as
  // well (each unmarshaler ran once).
  for (const char* c : {R"({"rp":{"name":"a"},"r":"{\"name\":","i":5,"plain":"p"})",
                        R"({"r":"[","rp":{"name":"b"},"r":"{\"name\":\"c\"}"})"}) {
    QuotedHooks gen, ref;
    int64_t genPos = 0, refPos = 0;
    base::Error genErr;
    ASSERT_TRUE(Decode(c, &genPos, 0, rtype::TypeOf<QuotedHooks>(), &gen, &genErr));
    const std::string_view view(c);
    const base::Error refErr =
        optdec::Decode(&view, &refPos, 0, rtype::TypeOf<QuotedHooks>(), &ref);
    ASSERT_TRUE(base::As<errors::SyntaxErrorObject>(refErr) != nullptr) << c;
    EXPECT_EQ(genErr.Message(), refErr.Message()) << c;
    EXPECT_EQ(genPos, refPos) << c;
    EXPECT_EQ(*ConfigStd().Marshal(gen), *ConfigStd().Marshal(ref)) << c;
  }
  // Where the option cannot apply, the record has no routine; through the codec's entry the
  // decode reports the non-generating decoder's error.
  EXPECT_FALSE(HasRoutine(rtype::TypeOf<QuotedTextOnly>()));
  const std::string text = R"({"t":"a","i":1})";
  QuotedTextOnly viaEntry, ref;
  const std::string_view view(text);
  int64_t pos = 0;
  const base::Error refErr =
      optdec::Decode(&view, &pos, 0, rtype::TypeOf<QuotedTextOnly>(), &ref);
  ASSERT_TRUE(refErr);
  EXPECT_EQ(brisa::Unmarshal(text, &viaEntry).Message(), refErr.Message());
}

struct TextMaps {
  std::map<std::string, std::string> SS;
  std::map<rt::JsonNumber, std::string> NS;
  std::map<rt::JsonNumber, int64_t> NI;
  std::vector<std::map<std::string, std::string>> LS;
  std::map<std::string, Inner> MR;
  int64_t I = 0;
};
RTYPE_RECORD(TextMaps, RTYPE_FIELD(SS, R"(json:"ss")"), RTYPE_FIELD(NS, R"(json:"ns")"),
             RTYPE_FIELD(NI, R"(json:"ni")"), RTYPE_FIELD(LS, R"(json:"ls")"),
             RTYPE_FIELD(MR, R"(json:"mr")"), RTYPE_FIELD(I, R"(json:"i")"));

void fillTextMaps(TextMaps* m) {
  m->SS = {{"k", "old"}, {"keep", "kept"}};
  m->NS = {{rt::JsonNumber("1"), "old"}};
  m->NI = {{rt::JsonNumber("2"), 9}};
  m->LS = {{{"k", "old"}}};
  m->MR["a"].Name = "old";
  m->MR["a"].N = 1;
  m->MR["b"].Tags = {"t"};
}

void fillTextMap(std::map<std::string, std::string>* m) {
  (*m)["k"] = "old";
  (*m)["j"] = "old";
}

// The map from text to text and maps with number-text keys have routines of their own, at the
// top and inside records: same values, errors and end positions, into empty and filled maps.
TEST(JitdecDecode, TextMapsAndNumberKeysAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<std::map<std::string, std::string>>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<std::map<rt::JsonNumber, int64_t>>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<TextMaps>()));
  const char* cases[] = {
      R"({"ss":{"k":"v","j":"w"},"ns":{"1":"a","-2.5e3":"b"},"ni":{"0":1},"i":1})",
      R"({"ss":{"k":"v","k":"w"},"ns":{"1":"a","1":"b","1.0":"c"},"ni":{"2":1,"2":2}})",
      // A value that is no string empties its entry and is the decode's mismatch.
      R"({"ss":{"k":1,"j":"w"},"i":2})", R"({"ss":{"k":null,"keep":"x"}})",
      R"({"ss":{"k":{"a":"b"},"j":[1]},"i":3})", R"({"ss":{"k":true},"ns":{"1":2}})",
      R"({"ls":[{"k":"v"},null,{"k":7},{}],"i":4})",
      // A repeated key replaces the earlier value; an entry older than the decode is decoded
      // over (the filled maps below).
      R"({"mr":{"a":{"name":"x"},"a":{"n":2},"c":{"n":3},"c":{"tags":["u"]}}})",
      R"({"mr":{"b":{"n":5}},"mr":{"b":{"name":"y"},"b":{"n":6}}})",
      // Keys that are no number text are mismatches of the map; the member is skipped.
      R"({"ns":{"x":"a","2":"b"},"i":5})", R"({"ni":{"01":1,"1.":2,"-":3,"1e5":4}})",
      R"({"ni":{" 1":1,"1 ":2,"":3,"\u0031":4,"1\u0030":5}})", R"({"ni":{"null":1}})",
      // Nulls and other values for the maps themselves.
      R"({"ss":null,"ns":null,"ni":null,"ls":null})", R"({"ss":[],"ns":"x","ni":1,"i":6})",
      R"({"ss":{},"ns":{},"ni":{}})",
      " { \"ss\" : { \"k\" : \"v\" } , \"ns\" : { \"1\" : \"a\" } } ",
      // Escapes in keys and values, malformed text.
      R"({"ss":{"\u00e9":"caf\u00e9","\ud83d\ude00":"\n"}})", R"({"ss":{"k":"\q"}})",
      R"({"ss":{"\ud800":"\udc00x"}})", R"({"ss":{"k":"v",}})", R"({"ss":{"k"}})",
      R"({"ns":{"1":"a"},"ni":{"1":})", R"({"ss":{"k":"v")", R"({"ni":{"1":1e999}})",
      R"({"ss":{"k":tru}})",
  };
  for (const char* c : cases) {
    expectSame<TextMaps>(c);
    expectSame<TextMaps>(c, 0, &fillTextMaps);
    expectSame<TextMaps>(c, OptionDisableUnknown);
    expectSame<TextMaps>(c, OptionUseUnicodeErrors);
    expectSame<std::vector<TextMaps>>(std::string("[") + c + "," + c + "]");
    if (::testing::Test::HasFatalFailure()) return;
  }
  const char* tops[] = {
      R"({"k":"v","j":1,"i":null})", R"({"1":2,"x":3,"2.5e-3":4})", "null", "[]", R"({"k":)",
      R"({"1":"a"})", " {} ",
  };
  for (const char* c : tops) {
    expectSame<std::map<std::string, std::string>>(c, 0, &fillTextMap);
    expectSame<std::map<rt::JsonNumber, int64_t>>(c);
    expectSame<std::map<rt::JsonNumber, std::string>>(c);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Types without opcodes have no routine and leave the decode to the non-generating decoder.
TEST(JitdecDecode, RefusedTypesHaveNoRoutine) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Kinds>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<bench_pack::PackModel>()));
  // At the top; inside a record they are delegated field by field (FormerlyRefusedFieldsAgree).
  const rtype::Type* refused[] = {
      rtype::TypeOf<std::map<bool, int64_t>>(),
      rtype::TypeOf<rt::JsonNumber>(),
  };
  for (const rtype::Type* t : refused) {
    EXPECT_FALSE(HasRoutine(t)) << t->str;
    int64_t pos = 0;
    base::Error err;
    EXPECT_FALSE(Decode("{}", &pos, 0, t, nullptr, &err)) << t->str;
  }
  // Through the codec's entry they still decode.
  WithNumberKeys w;
  ASSERT_FALSE(brisa::Unmarshal(R"({"M":{"1.5":2}})", &w));
  EXPECT_EQ(w.M.size(), 1u);
}

struct TreeB;
struct TreeA {
  std::string Name;
  std::vector<TreeB> Bs;
};
struct TreeB {
  int8_t N = 0;
  std::map<std::string, TreeA> As;
  std::vector<SelfRef> Refs;
};
RTYPE_RECORD(TreeA, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Bs, ""));
RTYPE_RECORD(TreeB, RTYPE_FIELD(N, ""), RTYPE_FIELD(As, ""), RTYPE_FIELD(Refs, ""));

// Recursive records decode through their own routines: equal values, the first mismatch in
// text order (inside or outside the nested values), equal syntax errors; deep input ends in
// the nesting error on a worker stack.
TEST(JitdecDecode, RecursiveTypesAgree) {
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<SelfRef>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<TreeA>()));
  const char* selfs[] = {
      R"({"V":1,"Kids":[{"V":2,"Kids":[{"V":3}]},{"V":4,"Kids":null}]})",
      R"({"V":1,"Kids":[{"V":"x"},{"V":true}],"V":"late"})", R"({"V":"early","Kids":[{"V":"x"}]})",
      R"({"Kids":[{"Kids":[{"V":1.5}]}],"V":2})", R"({"Kids":[{"V":1,"Kids":[{"V":}]}]})",
      R"({"Kids":[{"zz":"\q"}]})", R"({"Kids":[{"Kids":{}}]})", R"({"Kids":[null,{"V":1}]})",
  };
  for (const char* c : selfs) {
    expectSame<SelfRef>(c);
    expectSame<std::vector<SelfRef>>(std::string("[") + c + "," + c + "]");
  }
  const char* trees[] = {
      R"({"Name":"a","Bs":[{"N":1,"As":{"k":{"Name":"b","Bs":[{"N":2}]}},"Refs":[{"V":1}]}]})",
      R"({"Bs":[{"N":300,"As":{"k":{"Bs":[{"N":"x"}]}}}]})",
      R"({"Bs":[{"As":{"k":{"Name":1}},"Refs":[{"Kids":[{"V":"y"}]}]}],"Name":2})",
      R"({"Bs":[{"As":{"k":{"Bs":[{"As":{"j":{"Name":"deep"}}}]}}}]})",
  };
  for (const char* c : trees) {
    expectSame<TreeA>(c);
    expectSame<TreeB>(std::string(R"({"As":{"x":)") + c + "}}");
  }
  onWorkerStack("jitdec-recurse", [] {
    for (int depth : {10, 500, 2000, 5000}) {
      expectSame<SelfRef>(decodeNested(depth, "{\"Kids\":[", "{\"V\":1}", "]}"));
      expectSame<TreeA>(decodeNested(depth, "{\"Bs\":[{\"As\":{\"k\":", "{}", "}}]}"));
    }
  });
}

struct Pretouched {
  int64_t A = 0;
  std::vector<Pretouched> L;
};
RTYPE_RECORD(Pretouched, RTYPE_FIELD(A, ""), RTYPE_FIELD(L, ""));
struct PretouchedShallow {
  std::vector<Pretouched> L;
};
RTYPE_RECORD(PretouchedShallow, RTYPE_FIELD(L, ""));
struct PretouchedPointer {
  std::map<bool, int8_t> P;
};
RTYPE_RECORD(PretouchedPointer, RTYPE_FIELD(P, ""));

// Pretouch builds a type's routine before its first decode, and with the recursive rounds the
// routines of the recursive records it calls; refused types get the non-generating decoder.
TEST(JitdecDecode, PretouchBuildsAheadOfUse) {
  const rtype::Type* outer = rtype::TypeOf<PretouchedShallow>();
  const rtype::Type* inner = rtype::TypeOf<Pretouched>();
  ASSERT_FALSE(Built(outer));
  ASSERT_FALSE(Built(inner));
  EXPECT_FALSE(Pretouch(outer, {[](option::CompileOptions& o) { o.RecursiveDepth = 0; }}));
  EXPECT_TRUE(Built(outer));
  EXPECT_FALSE(Built(inner));
  // Already built: nothing is explored, whatever the rounds.
  EXPECT_FALSE(Pretouch(outer));
  EXPECT_FALSE(Built(inner));
  EXPECT_FALSE(Pretouch(rtype::TypeOf<std::vector<PretouchedShallow>>()));
  EXPECT_TRUE(Built(inner));
  EXPECT_TRUE(HasRoutine(inner));
  // A record with a map the generator refuses: the record's routine calls the map's own
  // decoder, which the next round builds (the non-generating decoder's, the map having none).
  const rtype::Type* keyed = rtype::TypeOf<std::map<bool, int8_t>>();
  ASSERT_FALSE(Built(keyed));
  EXPECT_FALSE(Pretouch(rtype::TypeOf<PretouchedPointer>()));
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<PretouchedPointer>()));
  EXPECT_TRUE(Built(keyed));
  EXPECT_FALSE(HasRoutine(keyed));
  expectSame<PretouchedShallow>(R"({"L":[{"A":1,"L":[{"A":2}]}]})");
}

// Many threads share the routine cache, the stack pool and the parser's storage.
TEST(JitdecDecode, ConcurrentDecodesAgree) {
  const std::string doc = bench_pack::MakeDocument(50);
  bench_pack::PackModel want;
  int64_t pos = 0;
  const std::string_view view(doc);
  ASSERT_FALSE(optdec::Decode(&view, &pos, 0, rtype::TypeOf<bench_pack::PackModel>(), &want));
  const std::string wantText = *ConfigStd().Marshal(want);
  std::vector<base::Thread> threads(4);
  std::atomic<int> wrong{0};
  for (base::Thread& t : threads) {
    ASSERT_FALSE(t.Start([&] {
      for (int i = 0; i < 50; i++) {
        bench_pack::PackModel m;
        if (brisa::Unmarshal(doc, &m) || *ConfigStd().Marshal(m) != wantText) wrong++;
        if (!brisa::Unmarshal(R"({"Entries":[{"Size":"x"}]})", &m)) wrong++;
        // Held pointers, and numbers handed to the non-generating decoder.
        Untyped u;
        auto held = std::make_shared<double>(1);
        u.A = held;
        if (brisa::Unmarshal(R"({"a":2.5,"la":[1e-0000000001],"i":1})", &u) || *held != 2.5) wrong++;
        if (!brisa::Unmarshal(R"({"a":1e400})", &u)) wrong++;
        // Maps that held entries, number-text keys and byte lists of numbers.
        TextMaps tm;
        fillTextMaps(&tm);
        if (brisa::Unmarshal(R"({"ss":{"k":"v","k":"w"},"ni":{"2":1,"2":3},"ns":{"1":"a"}})",
                             &tm) ||
            tm.SS.at("k") != "w" || tm.SS.at("keep") != "kept" ||
            tm.NI.at(rt::JsonNumber("2")) != 3 || tm.NS.at(rt::JsonNumber("1")) != "a") {
          wrong++;
        }
        Bytes b;
        if (brisa::Unmarshal(R"({"b":[1,2,255],"lb":[[7]]})", &b) ||
            b.B != std::vector<uint8_t>{1, 2, 255} || b.LB.size() != 1) {
          wrong++;
        }
      }
    }));
  }
  for (base::Thread& t : threads) t.Join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
