/*
 * Decodes JSON text into records, containers, scalars and untyped values, and checks both what
 * lands in the target and which error comes back. The records at the top are registered through
 * the RTYPE macros, and the tests pass their addresses to Unmarshal or to a configuration frozen
 * from a Config. A returned base::Error tests true when decoding failed, so ASSERT_FALSE around a
 * call means success. Many tests decode several times into one target on purpose, because what
 * survives from the earlier value is part of what they check; reordering those calls changes the
 * expected results.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "lib/base/panic.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/rtype/record.h"

namespace unmarshal_test {

struct Point {
  int64_t X = 0;
  int64_t Y = 0;
};
// The tags give lower-case keys, so the texts below say "x" and "y" while the members are X and Y.
// The "X" key used further down therefore matches by case folding alone.
RTYPE_RECORD(Point, RTYPE_FIELD(X, R"(json:"x")"), RTYPE_FIELD(Y, R"(json:"y")"));

// One record with a member of each common kind: text, integers of several widths, optional, list,
// map, bytes, fixed array, owning pointer and number text. Members with an empty tag answer to
// their own names, such as "Small".
struct Entry {
  std::string Key;
  int64_t Size = 0;
  int32_t Small = 0;
  uint8_t Tiny = 0;
  double Ratio = 0;
  bool Done = false;
  std::optional<std::string> Error;
  std::vector<Point> Points;
  std::map<std::string, int64_t> Counters;
  std::vector<uint8_t> Blob;
  std::array<int32_t, 5> Fixed{};
  std::unique_ptr<Point> Where;
  brisa::Number Num;
};
RTYPE_RECORD(Entry, RTYPE_FIELD(Key, R"(json:"key")"), RTYPE_FIELD(Size, R"(json:"size")"),
             RTYPE_FIELD(Small, ""), RTYPE_FIELD(Tiny, ""), RTYPE_FIELD(Ratio, ""),
             RTYPE_FIELD(Done, ""), RTYPE_FIELD(Error, R"(json:"error,omitempty")"),
             RTYPE_FIELD(Points, ""), RTYPE_FIELD(Counters, ""), RTYPE_FIELD(Blob, ""),
             RTYPE_FIELD(Fixed, ""), RTYPE_FIELD(Where, ""), RTYPE_FIELD(Num, ""));

// Refers to itself through both a list and a shared pointer, so its decoder cannot be expanded
// inline without end.
struct Node {
  std::string Name;
  std::vector<Node> Kids;
  std::shared_ptr<Node> Next;
};
RTYPE_RECORD(Node, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Kids, ""), RTYPE_FIELD(Next, ""));

struct Quoted {
  int32_t I = 0;
  uint32_t U = 0;
  bool B = false;
  float F = 0;
  double D = 0;
  std::string S;
  std::optional<int64_t> P;
  brisa::Number N;
};
// The tag has nothing before the comma, so each key stays the member name. The string option makes
// the value a JSON string with the real value written inside it, as in "I":"+42".
RTYPE_RECORD(Quoted, RTYPE_FIELD(I, R"(json:",string")"), RTYPE_FIELD(U, R"(json:",string")"),
             RTYPE_FIELD(B, R"(json:",string")"), RTYPE_FIELD(F, R"(json:",string")"),
             RTYPE_FIELD(D, R"(json:",string")"), RTYPE_FIELD(S, R"(json:",string")"),
             RTYPE_FIELD(P, R"(json:",string")"), RTYPE_FIELD(N, R"(json:",string")"));

struct Upper {
  std::string seen;
  // Stores exactly the text it is handed, so a test can see whether quotes and escapes were still
  // in place when the hook ran.
  base::Error UnmarshalJSON(std::string_view raw) {
    seen = std::string(raw);
    return nullptr;
  }
};
RTYPE_RECORD(Upper, RTYPE_FIELD(seen, ""));

struct Color {
  std::string name;
  base::Error UnmarshalText(std::string_view s) {
    // Returns before name is assigned, so a refused text leaves the earlier colour in the record.
    if (s == "bad") return base::New("bad color");
    name = std::string(s);
    return nullptr;
  }
  // std::map needs this ordering to hold Color keys in Hooks::ByColor.
  bool operator<(const Color& o) const { return name < o.name; }
  bool operator==(const Color& o) const { return name == o.name; }
};
RTYPE_RECORD(Color, RTYPE_FIELD(name, ""));

struct Hooks {
  Upper U;
  Color C;
  std::map<Color, int64_t> ByColor;
};
RTYPE_RECORD(Hooks, RTYPE_FIELD(U, ""), RTYPE_FIELD(C, ""), RTYPE_FIELD(ByColor, ""));

// Used by the concurrency test alone, so that the first decode of this type happens while its
// threads are running. Decoding it in an earlier test would take that first use away.
struct Fresh {
  std::vector<Point> Ps;
  std::map<std::string, std::string> M;
};
RTYPE_RECORD(Fresh, RTYPE_FIELD(Ps, ""), RTYPE_FIELD(M, ""));

struct Base {
  int64_t ID = 0;
};
RTYPE_RECORD(Base, RTYPE_FIELD(ID, ""));
struct WithBase {
  std::string Name;
  std::unique_ptr<Base> B;
};
// Embedding lifts the members of Base into the outer object: the text says {"Name":"a","ID":42},
// with no nested object for B.
RTYPE_RECORD(WithBase, RTYPE_FIELD(Name, ""), RTYPE_EMBED(B, ""));

// Ten fields: past the list lookup (a hash map, or the packed table under BRISA_USE_FASTMAP=1).
struct Wide {
  int64_t A = 0, B = 0, C = 0, D = 0, E = 0, F = 0, G = 0, H = 0, I = 0;
  std::string LongName;
};
// "Key" and "KEY" differ only in case, so a lookup that folds case finds two candidates. The last
// name is 41 bytes long, which takes the lookup past 32 bytes.
RTYPE_RECORD(Wide, RTYPE_FIELD(A, R"(json:"id")"), RTYPE_FIELD(B, R"(json:"Key")"),
             RTYPE_FIELD(C, R"(json:"KEY")"), RTYPE_FIELD(D, R"(json:"size")"),
             RTYPE_FIELD(E, R"(json:"etag")"), RTYPE_FIELD(F, R"(json:"mtime")"),
             RTYPE_FIELD(G, R"(json:"Bucket")"), RTYPE_FIELD(H, R"(json:"ok")"),
             RTYPE_FIELD(I, R"(json:"crc")"),
             RTYPE_FIELD(LongName, R"(json:"a_field_name_longer_than_thirty_two_bytes")"));

}  // namespace unmarshal_test

namespace brisa {
namespace {

using namespace unmarshal_test;
namespace errs = internal::decoder::errors;

TEST(Unmarshal, RecordAllForms) {
  Entry e;
  std::string text = R"({"key":"a\u00e9b","size":12,"Small":-3,"Tiny":255,"Ratio":0.5,"done":true,
    "error":"boom","Points":[{"x":1,"y":2},{"x":3}],"Counters":{"a":1,"b":2},
    "Blob":"aGVsbG8=","Fixed":[1,2,3],"Where":{"x":9},"Num":12.50})";
  // The streamed second decode is evaluated only if the assertion fails, so a passing run decodes
  // the text once.
  ASSERT_FALSE(Unmarshal(text, &e)) << Unmarshal(text, &e).Message();
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  // Joined, \xA9b would be a single escape that is out of range.
  EXPECT_EQ(e.Key, "a\xC3\xA9" "b");
  EXPECT_EQ(e.Size, 12);
  EXPECT_EQ(e.Small, -3);
  EXPECT_EQ(e.Tiny, 255);
  EXPECT_EQ(e.Ratio, 0.5);
  EXPECT_TRUE(e.Done);  // case-insensitive match
  EXPECT_EQ(e.Error, "boom");
  ASSERT_EQ(e.Points.size(), 2u);
  EXPECT_EQ(e.Points[1].X, 3);
  EXPECT_EQ(e.Points[1].Y, 0);
  EXPECT_EQ(e.Counters, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(std::string(e.Blob.begin(), e.Blob.end()), "hello");
  // Three elements arrive for five places; the two that the text does not reach read 0, and the
  // short array is no error.
  EXPECT_EQ(e.Fixed, (std::array<int32_t, 5>{1, 2, 3, 0, 0}));
  ASSERT_TRUE(e.Where);
  EXPECT_EQ(e.Where->X, 9);
  EXPECT_EQ(std::string(e.Num), "12.50");
  // null clears pointers and optionals, leaves scalars.
  ASSERT_FALSE(Unmarshal(R"({"error":null,"Where":null,"size":null,"Points":null})", &e));
  EXPECT_FALSE(e.Error.has_value());
  EXPECT_FALSE(e.Where);
  EXPECT_EQ(e.Size, 12);
  EXPECT_TRUE(e.Points.empty());
}

TEST(Unmarshal, MismatchKeptWhileOtherFieldsFill) {
  Entry e;
  base::Error err = Unmarshal(R"({"size":"x","Small":5,"Tiny":256,"key":"k"})", &e);
  ASSERT_TRUE(err);
  const auto* m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Type, rtype::TypeOf<int64_t>());
  // Offsets count from 0 at the opening brace: "size" with its quotes fills 1 to 6, the colon is 7
  // and the bad value starts at 8. Tiny fails later with 256, but the first mismatch is the one
  // reported.
  EXPECT_EQ(m->Get().Pos, 8);
  EXPECT_EQ(e.Small, 5);
  EXPECT_EQ(e.Key, "k");
  EXPECT_EQ(e.Tiny, 0);
  // A record where an array stands: mismatch naming the record, record unchanged.
  Point p{1, 2};
  err = Unmarshal("[1]", &p);
  ASSERT_NE(base::As<errs::MismatchTypeErrorObject>(err), nullptr);
  EXPECT_EQ(base::As<errs::MismatchTypeErrorObject>(err)->Get().Type, rtype::TypeOf<Point>());
  EXPECT_EQ(p.X, 1);
}

TEST(Unmarshal, KeysOfAWideRecord) {
  Wide w;
  ASSERT_FALSE(Unmarshal(R"({"ID":1,"key":2,"KEY":3,"SIZE":4,"bucket":5,"crc":6,"zz":7,
      "A_FIELD_NAME_LONGER_THAN_THIRTY_TWO_BYTES":"L"})", &w));
  EXPECT_EQ(w.A, 1);
  EXPECT_EQ(w.B, 2);  // folded: the smallest field number
  EXPECT_EQ(w.C, 3);  // exact first
  EXPECT_EQ(w.D, 4);
  EXPECT_EQ(w.G, 5);
  EXPECT_EQ(w.I, 6);
  EXPECT_EQ(w.LongName, "L");
  Config cs;
  cs.CaseSensitive = true;
  Wide exact;
  ASSERT_FALSE(Froze(cs)->Unmarshal(R"({"ID":1,"Key":2,"size":4,"Size":9})", &exact));
  // With case-sensitive keys "ID" no longer finds "id", so A keeps 0, and the later "Size":9 does
  // not overwrite the 4 stored by "size".
  EXPECT_EQ(exact.A, 0);
  EXPECT_EQ(exact.B, 2);
  EXPECT_EQ(exact.D, 4);
}

TEST(Unmarshal, UnknownFieldsAndCase) {
  Config c;
  c.DisallowUnknownFields = true;
  auto strict = Froze(c);
  Point p;
  // The default configuration skips the unknown "zz" without an error; the same key fails under
  // the strict one.
  EXPECT_FALSE(Unmarshal(R"({"x":1,"zz":2})", &p));
  base::Error err = strict->Unmarshal(R"({"x":"bad","zz":2,"y":3})", &p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: unknown field \"zz\"");  // replaces the earlier mismatch
  Config cs;
  cs.CaseSensitive = true;
  Point q;
  ASSERT_FALSE(Froze(cs)->Unmarshal(R"({"X":7})", &q));
  EXPECT_EQ(q.X, 0);
  ASSERT_FALSE(Unmarshal(R"({"X":7})", &q));
  EXPECT_EQ(q.X, 7);
}

TEST(Unmarshal, TrailingTextAndOwnedStrings) {
  Point p;
  EXPECT_FALSE(Unmarshal("{\"x\":1} \t\r\n", &p));
  base::Error err = Unmarshal("{\"x\":1} x", &p);
  const auto* se = base::As<errs::SyntaxErrorObject>(err);
  ASSERT_NE(se, nullptr);
  // The object ends at offset 6 and a space follows, so the stray x sits at 8. White space alone
  // after the value is accepted, as the first call shows.
  EXPECT_EQ(se->Get().Pos, 8);
  EXPECT_EQ(se->Get().Code, 2u);
  std::string buf = R"({"key":"hello"})";
  Entry e;
  ASSERT_FALSE(Unmarshal(buf, &e));
  // Overwrites the input after decoding. Key would turn into a run of z if it still pointed into
  // the buffer, so this shows that the record owns its text.
  std::fill(buf.begin(), buf.end(), 'z');
  EXPECT_EQ(e.Key, "hello");
  // A syntax error inside the value.
  err = Unmarshal("{\"x\":1,}", &p);
  ASSERT_NE(base::As<errs::SyntaxErrorObject>(err), nullptr);
}

TEST(Unmarshal, ListsMapsAndArrays) {
  std::vector<Point> list;
  list.reserve(4);
  list.push_back(Point{1, 2});
  ASSERT_FALSE(Unmarshal(R"([{"x":5},{"y":7}])", &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].X, 5);
  EXPECT_EQ(list[0].Y, 2);  // reused elements are decoded over
  EXPECT_EQ(list[1].X, 0);  // appended ones start value-initialised
  EXPECT_EQ(list[1].Y, 7);
  std::optional<std::vector<int64_t>> maybe;
  // An empty array and null differ for an optional list: the first engages it with no elements,
  // the second resets it.
  ASSERT_FALSE(Unmarshal("[]", &maybe));
  ASSERT_TRUE(maybe.has_value());
  EXPECT_TRUE(maybe->empty());
  ASSERT_FALSE(Unmarshal("null", &maybe));
  EXPECT_FALSE(maybe.has_value());
  std::vector<int32_t> ints;
  base::Error err = Unmarshal("[1,2147483648,3]", &ints);
  ASSERT_TRUE(err);
  EXPECT_EQ(ints, (std::vector<int32_t>{1, 0, 3}));
  std::array<int64_t, 2> two{};
  // The third element has no place in the array and is dropped without an error.
  ASSERT_FALSE(Unmarshal("[1,2,3]", &two));
  EXPECT_EQ(two, (std::array<int64_t, 2>{1, 2}));

  std::map<std::string, Point> byName{{"a", Point{1, 0}}, {"keep", Point{4, 4}}};
  // An entry that was in the map before the call is decoded over: "a" starts as {1, 0}, the text
  // sets only y, and the result is {1, 2}. Entries that the text does not name stay.
  ASSERT_FALSE(Unmarshal(R"({"a":{"y":2}})", &byName));
  EXPECT_EQ(byName["a"].X, 1);
  EXPECT_EQ(byName["a"].Y, 2);
  EXPECT_EQ(byName.count("keep"), 1u);
  // A key repeated in one object replaces the earlier value.
  std::map<std::string, Point> rep;
  ASSERT_FALSE(Unmarshal(R"({"a":{"x":1},"a":{"y":2}})", &rep));
  // Unlike the entry that stood in the map beforehand, the first "a" is not merged into: its x of
  // 1 is gone and X is back at 0.
  EXPECT_EQ(rep["a"].X, 0);
  EXPECT_EQ(rep["a"].Y, 2);

  std::unordered_map<int64_t, std::string> ikeys;
  // Integer keys are parsed from the key text: "null" gives 0, "+5" gives 5 and "007" gives 7.
  // "1.5" is no integer, so it adds no entry and yields the mismatch, which leaves three entries.
  err = Unmarshal(R"({"null":"z","+5":"a","007":"b","1.5":"c"})", &ikeys);
  ASSERT_NE(base::As<errs::MismatchTypeErrorObject>(err), nullptr);
  EXPECT_EQ(ikeys.size(), 3u);
  EXPECT_EQ(ikeys[0], "z");
  EXPECT_EQ(ikeys[5], "a");
  EXPECT_EQ(ikeys[7], "b");
  std::map<int8_t, int64_t> small;
  // 128 is one past the largest int8_t, so the key itself is refused although the value would fit.
  EXPECT_TRUE(Unmarshal(R"({"128":1})", &small));
  std::map<bool, int64_t> bools{{true, 1}};
  // A map keyed by bool cannot take an object, yet the null below is accepted and empties it.
  EXPECT_TRUE(Unmarshal(R"({"true":1})", &bools));
  ASSERT_FALSE(Unmarshal("null", &bools));
  EXPECT_TRUE(bools.empty());
  std::vector<uint8_t> bytes;
  ASSERT_FALSE(Unmarshal("[1,2,3]", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(Unmarshal("\"!!!\"", &bytes));
}

// Byte lists: base64 text, or arrays whose elements must be bytes; a failed element stores 0
// and the mismatch names the array at the array's own position.
// Scalars: ranges, the float-to-integer rule, numbers in strings, and null leaving values.
TEST(Unmarshal, ScalarTargets) {
  struct Case {
    std::string text;
    std::function<base::Error(std::string_view)> decode;
    const rtype::Type* mismatch;  // null: decodes
  };
  // The type of seed selects the target type. The inner lambda keeps its own copy and is mutable
  // because Unmarshal writes into that copy. Being stored in a std::function, it must be copyable,
  // so a move-only seed would not compile.
  auto into = [](auto seed) {
    return [seed](std::string_view t) mutable { return Unmarshal(t, &seed); };
  };
  // Limits come in pairs: 127 fits int8_t and 128 does not, and 9223372036854775808 fails for
  // int64_t but fits uint64_t. Integers refuse 1.0 and 1e2 even though both are whole. A float
  // refuses 3.5e38 as too large but accepts 1e-50, which is too small to represent. A string
  // decodes into Number only if its content is a valid JSON number, which rules out "+1", "01" and
  // the empty string.
  const Case cases[] = {
      {"127", into(int8_t{0}), nullptr},
      {"-128", into(int8_t{0}), nullptr},
      {"128", into(int8_t{0}), rtype::TypeOf<int8_t>()},
      {"-129", into(int8_t{0}), rtype::TypeOf<int8_t>()},
      {"1.0", into(int64_t{0}), rtype::TypeOf<int64_t>()},
      {"1e2", into(int32_t{0}), rtype::TypeOf<int32_t>()},
      {"9223372036854775807", into(int64_t{0}), nullptr},
      {"9223372036854775808", into(int64_t{0}), rtype::TypeOf<int64_t>()},
      {"9223372036854775808", into(uint64_t{0}), nullptr},
      {"-1", into(uint16_t{0}), rtype::TypeOf<uint16_t>()},
      {"3.4028234663852886e38", into(0.0f), nullptr},
      {"3.5e38", into(0.0f), rtype::TypeOf<float>()},
      {"1e-50", into(0.0f), nullptr},
      {R"("123")", into(int64_t{0}), rtype::TypeOf<int64_t>()},
      {R"("123")", into(Number()), nullptr},
      {R"("12a")", into(Number()), rtype::TypeOf<Number>()},
      {R"("-0.5e+3")", into(Number()), nullptr},
      {R"("1-2")", into(Number()), rtype::TypeOf<Number>()},
      {R"("e")", into(Number()), rtype::TypeOf<Number>()},
      {R"("+1")", into(Number()), rtype::TypeOf<Number>()},
      {R"("01")", into(Number()), rtype::TypeOf<Number>()},
      {R"("")", into(Number()), rtype::TypeOf<Number>()},
      {R"({"01":1})", into(std::map<Number, int>()), rtype::TypeOf<std::map<Number, int>>()},
      {"true", into(std::string()), rtype::TypeOf<std::string>()},
  };
  for (const Case& c : cases) {
    base::Error err = c.decode(c.text);
    if (c.mismatch == nullptr) {
      EXPECT_FALSE(err) << c.text << ": " << err.Message();
      continue;
    }
    const auto* m = base::As<errs::MismatchTypeErrorObject>(err);
    // Ends the whole test, not just this case, because the next line reads through m.
    ASSERT_NE(m, nullptr) << c.text;
    EXPECT_EQ(m->Get().Type, c.mismatch) << c.text;
  }
  // The number text type is named as its users know it.
  Number text;
  base::Error numErr = Unmarshal(R"("12a")", &text);
  EXPECT_NE(numErr.Message().find("brisa.Number"), std::string::npos) << numErr.Message();
  EXPECT_EQ(std::string(rtype::TypeOf<Number>()->str), "brisa.Number");
  // Out of range leaves the target; null leaves every scalar; a set pointer is written through.
  int8_t i8 = 5;
  EXPECT_TRUE(Unmarshal("300", &i8));
  EXPECT_EQ(i8, 5);
  EXPECT_FALSE(Unmarshal("null", &i8));
  EXPECT_EQ(i8, 5);
  std::string str = "keep";
  EXPECT_FALSE(Unmarshal("null", &str));
  EXPECT_EQ(str, "keep");
  Number num("1.5");
  ASSERT_FALSE(Unmarshal(R"("123")", &num));
  EXPECT_EQ(std::string(num), "123");
  auto p = std::make_unique<int64_t>(1);
  int64_t* before = p.get();
  ASSERT_FALSE(Unmarshal("5", &p));
  // The address is compared as well as the value: a pointer that is already set keeps its object,
  // and only the content changes. After null has reset it, the next decode has to allocate a new
  // one.
  EXPECT_EQ(p.get(), before);
  EXPECT_EQ(*p, 5);
  ASSERT_FALSE(Unmarshal("null", &p));
  EXPECT_EQ(p, nullptr);
  ASSERT_FALSE(Unmarshal("6", &p));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 6);
}

// Lists of 32-bit integers and maps of texts keep building past a bad element and report it.
TEST(Unmarshal, ElementMismatchesKeepTheRest) {
  std::vector<int32_t> v;
  base::Error err = Unmarshal("[1,2147483648,3]", &v);
  EXPECT_EQ(v, (std::vector<int32_t>{1, 0, 3}));
  const auto* m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Pos, 3);
  EXPECT_EQ(m->Get().Type, rtype::TypeOf<int32_t>());

  // The fixed-type lists: an element that does not convert (null included) keeps the value
  // the storage held.
  std::vector<int64_t> i64{7, 8};
  err = Unmarshal("[null,1.5,-3]", &i64);
  // Null counts as a mismatch inside such a list, though a lone null leaves a scalar alone without
  // an error. The first two elements keep 7 and 8, only -3 is stored, and the report points at the
  // null at offset 1.
  EXPECT_EQ(i64, (std::vector<int64_t>{7, 8, -3}));
  m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Pos, 1);
  EXPECT_EQ(m->Get().Type, rtype::TypeOf<int64_t>());
  std::vector<uint32_t> u32;
  err = Unmarshal("[4294967295,4294967296,-1]", &u32);
  // The same rule in a list that began empty: the slots for 4294967296, one past the maximum, and
  // for -1 held nothing before, so they read 0.
  EXPECT_EQ(u32, (std::vector<uint32_t>{4294967295u, 0, 0}));
  EXPECT_EQ(base::As<errs::MismatchTypeErrorObject>(err)->Get().Type, rtype::TypeOf<uint32_t>());
  std::vector<uint64_t> u64;
  ASSERT_FALSE(Unmarshal("[18446744073709551615]", &u64));
  EXPECT_EQ(u64[0], UINT64_MAX);
  std::vector<std::string> strs{"a", "b", "c"};
  err = Unmarshal(R"(["x",true])", &strs);
  // The list takes the length of the text, so "c" is gone, while the failed second element keeps
  // the "b" it held.
  EXPECT_EQ(strs, (std::vector<std::string>{"x", "b"}));
  EXPECT_EQ(base::As<errs::MismatchTypeErrorObject>(err)->Get().Type, rtype::TypeOf<std::string>());
  ASSERT_FALSE(Unmarshal("[]", &strs));
  EXPECT_TRUE(strs.empty());
  EXPECT_TRUE(Unmarshal("{}", &strs));
  ASSERT_FALSE(Unmarshal("null", &i64));
  EXPECT_TRUE(i64.empty());

  std::map<std::string, std::string> ms;
  err = Unmarshal(R"({"a":"x","b":5,"c":"y"})", &ms);
  EXPECT_EQ(ms, (std::map<std::string, std::string>{{"a", "x"}, {"b", ""}, {"c", "y"}}));
  // Over existing entries: a string replaces, anything else leaves the empty text.
  ms = {{"b", "old"}, {"keep", "k"}};
  EXPECT_TRUE(Unmarshal(R"({"b":[1],"n":null})", &ms));
  EXPECT_EQ(ms, (std::map<std::string, std::string>{{"b", ""}, {"keep", "k"}, {"n", ""}}));
  // An array cannot fill a map: the call fails and the three entries stay. Null, in contrast,
  // succeeds and clears the map.
  EXPECT_TRUE(Unmarshal("[]", &ms));
  EXPECT_EQ(ms.size(), 3u);
  ASSERT_FALSE(Unmarshal("null", &ms));
  EXPECT_TRUE(ms.empty());
  // err still holds the result of the first map decode, since the calls in between do not assign
  // it. In that text {"a":"x", fills offsets 0 to 8, "b" fills 9 to 11, the colon is 12 and the 5
  // stands at 13.
  m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Pos, 13);
  EXPECT_EQ(m->Get().Type, rtype::TypeOf<std::string>());

  // The untyped map and list are filled straight from the nodes: existing entries stay.
  std::map<std::string, rtype::Any> any{{"keep", rtype::Any(true)}};
  ASSERT_FALSE(Unmarshal(R"({"n":1})", &any));
  EXPECT_EQ(any.size(), 2u);
  ASSERT_FALSE(Unmarshal("null", &any));
  EXPECT_TRUE(any.empty());
  std::vector<rtype::Any> list;
  EXPECT_TRUE(Unmarshal("{}", &list));
  ASSERT_FALSE(Unmarshal(R"([null,"s"])", &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].IsNil());
}

TEST(Unmarshal, UnicodeErrorsRefuseLoneSurrogates) {
  brisa::Config c;
  c.UseUnicodeErrors = true;
  auto strict = brisa::Froze(c);
  // Four ways to leave a surrogate unpaired: a high half at the end of the text, a low half with
  // no high before it, a high half followed by an ordinary escape, and one followed by a plain
  // character inside a list.
  for (const char* text : {R"("a\ud800")", R"("\udc00b")", R"("\ud800\u0041")", R"(["\ud83dx"])"}) {
    std::string s;
    std::vector<std::string> v;
    // The target must suit the text: a list for the one that opens with a bracket, a string for
    // the others. The default configuration accepts all four.
    base::Error lax = text[0] == '[' ? Unmarshal(text, &v) : Unmarshal(text, &s);
    EXPECT_FALSE(lax) << text;
    base::Error err = text[0] == '[' ? strict->Unmarshal(text, &v) : strict->Unmarshal(text, &s);
    const auto* se = base::As<errs::SyntaxErrorObject>(err);
    ASSERT_NE(se, nullptr) << text;
    EXPECT_EQ(se->Get().Msg, "invalid escaped unicodes") << text;
  }
  std::string s;
  ASSERT_FALSE(Unmarshal(R"("\ud800")", &s));
  // The lone half becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(s, "\xEF\xBF\xBD");
  ASSERT_FALSE(strict->Unmarshal(R"("\ud83d\ude00")", &s));
  // A proper pair still decodes in strict mode: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four
  // bytes in UTF-8.
  EXPECT_EQ(s, "\xF0\x9F\x98\x80");
}

TEST(Unmarshal, ManyMismatchesReportTheFirstWithABoundedWindow) {
  // 80,000 elements and a map of 50,000 members that all fail: the first mismatch is reported,
  // and the error keeps a window of the text, not a copy of it.
  std::string list = "[";
  for (int i = 0; i < 80000; i++) list += i ? ",\"s\"" : "\"s\"";
  list += "]";
  std::vector<int16_t> v;
  base::Error err = Unmarshal(list, &v);
  const auto* m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Pos, 1);
  // The text is 320,001 bytes long, so a bound of 32 shows that the error does not carry the
  // document with it.
  EXPECT_LE(m->Get().Src.size(), 32u);
  EXPECT_EQ(v.size(), 80000u);
  std::string obj = "{";
  for (int i = 0; i < 50000; i++) obj += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[1]";
  obj += "}";
  std::map<std::string, int64_t> mi;
  err = Unmarshal(obj, &mi);
  m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  // The first member begins {"k0":[1], so its value starts at offset 6. Failed values still get
  // their entries, which is why the map ends with all 50,000 keys.
  EXPECT_EQ(m->Get().Pos, 6);
  EXPECT_LE(m->Get().Src.size(), 32u);
  EXPECT_EQ(mi.size(), 50000u);
  // A truncated document: the error text stays small.
  err = Unmarshal("[" + std::string(1 << 20, '1'), &v);
  ASSERT_TRUE(err);
  // The input is a bracket and 1,048,576 digits with no closing bracket; the message must not grow
  // with it.
  EXPECT_LT(err.Message().size(), 300u);
}

TEST(Unmarshal, ByteLists) {
  std::vector<uint8_t> b{9, 9, 9, 9};
  base::Error err = Unmarshal("  [1,300,2,-1,0]", &b);
  // Failed elements become 0 here and do not keep the 9 that was stored, unlike the int64_t list
  // above. The mismatch also names the whole list type and the bracket at offset 2, not the 300.
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 0, 2, 0, 0}));
  const auto* m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Pos, 2);
  EXPECT_EQ(m->Get().Type, rtype::TypeOf<std::vector<uint8_t>>());
  // Text that is not base64: no list, and the mismatch at the string.
  b = {1};
  err = Unmarshal(R"( "a*b")", &b);
  m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Pos, 1);
  EXPECT_TRUE(b.empty());
  ASSERT_FALSE(Unmarshal(R"("AQID")", &b));
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_FALSE(Unmarshal("[]", &b));
  EXPECT_TRUE(b.empty());
}

TEST(Unmarshal, RecursiveAndEmbeddedPointer) {
  Node n;
  ASSERT_FALSE(Unmarshal(R"({"Name":"r","Kids":[{"Name":"k","Kids":[{"Name":"g"}]}],
    "Next":{"Name":"n","Next":{"Name":"m"}}})", &n));
  ASSERT_EQ(n.Kids.size(), 1u);
  ASSERT_EQ(n.Kids[0].Kids.size(), 1u);
  EXPECT_EQ(n.Kids[0].Kids[0].Name, "g");
  ASSERT_TRUE(n.Next && n.Next->Next);
  EXPECT_EQ(n.Next->Next->Name, "m");
  WithBase w;
  // "ID" belongs to the embedded Base, whose pointer starts out null, so storing 42 has to
  // allocate the Base first.
  ASSERT_FALSE(Unmarshal(R"({"Name":"a","ID":42})", &w));
  ASSERT_TRUE(w.B);
  EXPECT_EQ(w.B->ID, 42);
  // A null value behind an embedded pointer allocates nothing.
  WithBase none;
  ASSERT_FALSE(Unmarshal(R"({"Name":"b","ID":null})", &none));
  EXPECT_FALSE(none.B);
  EXPECT_EQ(none.Name, "b");
}

TEST(Unmarshal, StringOption) {
  struct Case {
    const char* text;
    bool fails;
  };
  Quoted q;
  // Inside the quotes an integer may carry a plus sign, a bool may have spaces around it and a
  // double may be NaN. A string needs a second pair of quotes, escaped within the first.
  ASSERT_FALSE(Unmarshal(R"({"I":"+42","U":"7","B":" true ","F":"1e3","D":"NaN",
      "S":"\"ab\"","P":"5","N":"-1.5e3"})", &q));
  EXPECT_EQ(q.I, 42);
  EXPECT_EQ(q.U, 7u);
  EXPECT_TRUE(q.B);
  EXPECT_EQ(q.F, 1000.0f);
  EXPECT_TRUE(std::isnan(q.D));
  EXPECT_EQ(q.S, "ab");
  ASSERT_TRUE(q.P.has_value());
  EXPECT_EQ(*q.P, 5);
  EXPECT_EQ(std::string(q.N), "-1.5e3");
  // A quoted null acts like a bare one: the integer keeps 42 from the decode above and the
  // optional is reset.
  ASSERT_FALSE(Unmarshal(R"({"I":"null","P":"null"})", &q));
  EXPECT_EQ(q.I, 42);
  EXPECT_FALSE(q.P.has_value());
  // Spaces are allowed around a bool but not before an integer, so " 42" fails. Leading zeros pass
  // for an integer, as in "007", but not for Number, which refuses "01". 1e39 exceeds float and
  // 1e400 exceeds double.
  const Case cases[] = {
      {R"({"I":42})", true},       {R"({"I":"4.2"})", true},  {R"({"I":" 42"})", true},
      {R"({"I":"2147483648"})", true}, {R"({"U":"-1"})", true}, {R"({"B":"1"})", true},
      {R"({"N":"1-2"})", true},    {R"({"N":"01"})", true},
      {R"({"F":"1e39"})", true},   {R"({"D":"1e400"})", true}, {R"({"S":"ab"})", true},
      {R"({"N":"12a"})", true},    {R"({"I":"007"})", false},
  };
  for (const Case& c : cases) {
    // A new record for each case, so nothing carries over from the one before.
    Quoted t;
    EXPECT_EQ(static_cast<bool>(Unmarshal(c.text, &t)), c.fails) << c.text;
  }
  Quoted bare;
  base::Error err = Unmarshal(R"({"I":42})", &bare);
  // The mismatch names the string type and not int32_t, because with this option a string is what
  // the text should have held.
  EXPECT_EQ(base::As<errs::MismatchTypeErrorObject>(err)->Get().Type, rtype::TypeOf<std::string>());
}

TEST(Unmarshal, Unmarshalers) {
  Hooks h;
  ASSERT_FALSE(Unmarshal(R"({"U":"a\nb","C":"red","ByColor":{"blue":2}})", &h));
  // The JSON hook receives the raw value, with its quotes and the two-character escape intact. The
  // text hook receives the content without quotes, and also builds the map keys.
  EXPECT_EQ(h.U.seen, "\"a\\nb\"");
  EXPECT_EQ(h.C.name, "red");
  EXPECT_EQ(h.ByColor.at(Color{"blue"}), 2);
  base::Error err = Unmarshal(R"({"C":"bad"})", &h);
  ASSERT_TRUE(err);
  // An error returned by the hook comes out with its own message. The number in the next call is a
  // mismatch instead, since a text hook takes strings only.
  EXPECT_EQ(err.Message(), "bad color");
  err = Unmarshal(R"({"C":5})", &h);
  ASSERT_NE(base::As<errs::MismatchTypeErrorObject>(err), nullptr);
  ASSERT_FALSE(Unmarshal(R"({"U":null,"C":null})", &h));
  // Null reaches the JSON hook as the text null, but it skips the text hook, so the colour stays
  // red.
  EXPECT_EQ(h.U.seen, "null");
  EXPECT_EQ(h.C.name, "red");
}

TEST(Unmarshal, AnyValues) {
  rtype::Any a;
  ASSERT_FALSE(Unmarshal(R"({"a":[1,"x",null,true,{}],"b":1.5})", &a));
  const auto* m = a.As<std::map<std::string, rtype::Any>>();
  ASSERT_NE(m, nullptr);
  const auto* arr = m->at("a").As<std::vector<rtype::Any>>();
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->size(), 5u);
  // Without further options numbers in untyped values become double, objects become maps and
  // arrays become lists; As must name exactly that type. An empty object is still a map, not a nil
  // value.
  EXPECT_EQ(*(*arr)[0].As<double>(), 1.0);
  EXPECT_EQ(*(*arr)[1].As<std::string>(), "x");
  EXPECT_TRUE((*arr)[2].IsNil());
  EXPECT_EQ(*(*arr)[3].As<bool>(), true);
  EXPECT_NE(((*arr)[4].As<std::map<std::string, rtype::Any>>()), nullptr);
  // The later of two equal keys wins, null included; the fast builder (BRISA_USE_FASTMAP=1)
  // leaves the earlier value for a later null.
  ASSERT_FALSE(Unmarshal(R"({"a":1,"a":null})", &a));
  if (internal::envs::UseFastMap()) {
    EXPECT_EQ(*(a.As<std::map<std::string, rtype::Any>>()->at("a").As<double>()), 1.0);
  } else {
    EXPECT_TRUE((a.As<std::map<std::string, rtype::Any>>()->at("a").IsNil()));
  }
  Config i64;
  i64.UseInt64 = true;
  ASSERT_FALSE(Froze(i64)->Unmarshal("[3,9223372036854775808,1.5]", &a));
  const auto* v = a.As<std::vector<rtype::Any>>();
  EXPECT_EQ(*(*v)[0].As<int64_t>(), 3);
  // 9223372036854775808 is one past the largest int64_t, so it falls back to double even with
  // UseInt64, as does the fraction after it.
  EXPECT_EQ(*(*v)[1].As<double>(), 9223372036854775808.0);
  EXPECT_EQ(*(*v)[2].As<double>(), 1.5);
  Config num;
  num.UseNumber = true;
  ASSERT_FALSE(Froze(num)->Unmarshal("[-1.50e3]", &a));
  // Number keeps the spelling of the source, including the trailing zero and the exponent.
  EXPECT_EQ(std::string(*a.As<std::vector<rtype::Any>>()->at(0).As<Number>()), "-1.50e3");
  // An Any holding a pointer to a record decodes into that record.
  auto p = std::make_shared<Point>();
  rtype::Any holder(p);
  ASSERT_FALSE(Unmarshal(R"({"x":4})", &holder));
  EXPECT_EQ(p->X, 4);
  Config both;
  both.UseInt64 = both.UseNumber = true;
  // The two options ask for different types for the same number, and the conflict is thrown as a
  // panic, not returned as an error. Both calls stand in one statement, so the check does not tell
  // which of them throws.
  EXPECT_THROW(Froze(both)->Unmarshal("1", &a), base::Panic);
}

TEST(Unmarshal, DepthUtf8AndUnsupported) {
  rtype::Any a;
  // Exactly 4096 nested arrays still decode; one level more is a syntax error.
  std::string deep = std::string(4096, '[') + std::string(4096, ']');
  EXPECT_FALSE(Unmarshal(deep, &a));
  base::Error err = Unmarshal(std::string(4097, '[') + std::string(4097, ']'), &a);
  const auto* se = base::As<errs::SyntaxErrorObject>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Get().Msg, "json is exceeded max depth 4096, cause stack overflow");
  std::string s;
  ASSERT_FALSE(Unmarshal("\"a\xff" "b\"", &s));
  // The default configuration passes the invalid byte through unchanged, whereas ConfigStd below
  // replaces it with U+FFFD.
  EXPECT_EQ(s, "a\xff" "b");
  err = ConfigStd().Unmarshal("\"a\xff" "b\"", &s);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s, "a\xEF\xBF\xBD" "b");
  std::complex<double> c;
  // Null is accepted even for a type that cannot be decoded; the unsupported type is reported once
  // a real value arrives.
  EXPECT_FALSE(Unmarshal("null", &c));
  err = Unmarshal("1", &c);
  ASSERT_NE(base::As<errs::UnsupportedTypeError>(err), nullptr);
  EXPECT_FALSE(internal::decoder::optdec::Pretouch(rtype::TypeOf<Entry>()));
}

TEST(Unmarshal, ConcurrentFirstUseCompilesOnceAndDecodesEverywhere) {
  std::vector<std::thread> threads;
  // All threads add to this counter, so it must be atomic. They hold references to it and only
  // count successes, which leaves the single check to the main thread after the joins: 8 threads
  // times 50 rounds gives 400.
  std::atomic<int> good{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; k++) {
        // A new record each round, so a decode that stored nothing could not pass on the contents
        // of an earlier one.
        Fresh f;
        if (!Unmarshal(R"({"Ps":[{"x":1},{"y":2}],"M":{"a":"b"}})", &f) && f.Ps.size() == 2 &&
            f.M["a"] == "b") {
          good++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 400);
}

TEST(Unmarshal, ValidAndRoundTrip) {
  // Valid wants exactly one complete value: empty text, a second value and a missing member value
  // all fail, while white space around the value is fine.
  EXPECT_FALSE(ConfigDefault().Valid(""));
  EXPECT_TRUE(ConfigDefault().Valid(" {\"a\":[1,2]} \n"));
  EXPECT_FALSE(ConfigDefault().Valid("1 2"));
  EXPECT_FALSE(ConfigDefault().Valid("{\"a\":}"));
  auto text = Marshal(Point{3, -4});
  ASSERT_TRUE(text.ok()) << text.err().Message();
  EXPECT_EQ(text.value(), R"({"x":3,"y":-4})");
  Point back;
  ASSERT_FALSE(Unmarshal(text.value(), &back));
  EXPECT_EQ(back.X, 3);
  EXPECT_EQ(back.Y, -4);
}

}  // namespace
}  // namespace brisa
