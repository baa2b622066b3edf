// The accessor and conversion tables: lenient and strict reads of each node kind and of
// untyped values, sizes, and whole-value conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/base/strconv.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/internal/rt/number.h"

namespace brisa::ast {
namespace {

using rtype::Any;

// UnmarshalJSON takes the text without reporting bad JSON: ErrorsAndSizes passes "tru" through
// here and the expectation still holds. A syntax error shows up only when the node is first read,
// so a test of bad input must look at the accessor's result.
Node Raw(std::string_view text) {
  Node n;
  EXPECT_FALSE(n.UnmarshalJSON(text));
  return n;
}

// Turns a result into text so that one table can hold expectations for five result types. A
// failure of whatever kind becomes "err", so these tables don't tell a range error from a wrong
// kind. Doubles use the shortest 'g' form that reads back the same, so 1e20 is expected as
// "1e+20".
template <class T>
std::string Show(const base::Result<T>& r) {
  if (!r.ok()) return "err";
  if constexpr (std::is_same_v<T, bool>) {
    return *r ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else if constexpr (std::is_same_v<T, double>) {
    return base::FormatFloat(*r, 'g', -1, 64);
  } else {
    return std::to_string(*r);
  }
}

// One node with the expected Show text of Bool, Int64, Float64, Number and String, in that order.
struct Row {
  const char* name;
  Node node;
  const char *b, *i, *f, *num, *s;
};

void CheckLenient(std::vector<Row> rows) {
  for (Row& r : rows) {
    // A read can change the node, for example by turning unparsed text into an error node, so each
    // accessor starts from a new copy of the row's node.
    Node n = r.node;
    EXPECT_EQ(Show(n.Bool()), r.b) << r.name << " Bool";
    n = r.node;
    EXPECT_EQ(Show(n.Int64()), r.i) << r.name << " Int64";
    n = r.node;
    EXPECT_EQ(Show(n.Float64()), r.f) << r.name << " Float64";
    n = r.node;
    EXPECT_EQ(Show(n.Number()), r.num) << r.name << " Number";
    n = r.node;
    EXPECT_EQ(Show(n.String()), r.s) << r.name << " String";
  }
}

TEST(Accessors, LenientByNodeKind) {
  // Int64 drops the fraction towards zero (1.9 gives 1, -1.9 gives -1), while Number and String
  // keep the source spelling, so 1e3 stays "1e3" although Int64 gives 1000. A string converts to a
  // number only when its content is numeric, and to a bool only for certain words: "T" passes,
  // "yes" does not.
  CheckLenient({
      {"null", Raw("null"), "false", "0", "0", "0", ""},
      {"true", Raw("true"), "true", "1", "1", "1", "true"},
      {"false", Raw("false"), "false", "0", "0", "0", "false"},
      {"string T", Raw("\"T\""), "true", "err", "err", "err", "T"},
      {"string yes", Raw("\"yes\""), "err", "err", "err", "err", "yes"},
      {"string 12", Raw("\"12\""), "err", "12", "12", "12", "12"},
      {"number 1.9", Raw("1.9"), "true", "1", "1.9", "1.9", "1.9"},
      {"number -1.9", Raw("-1.9"), "true", "-1", "-1.9", "-1.9", "-1.9"},
      {"number 1e3", Raw("1e3"), "true", "1000", "1000", "1e3", "1e3"},
      {"number 0.0", Raw("0.0"), "false", "0", "0", "0.0", "0.0"},
      // Beyond int64 is a range error, not the smallest int64.
      {"number 1e20", Raw("1e20"), "true", "err", "1e+20", "1e20", "1e20"},
      {"array", Raw("[1]"), "err", "err", "err", "err", "err"},
      {"none", Node(), "err", "err", "err", "err", "err"},
  });
}

TEST(Accessors, LenientByHeldKind) {
  // Held C++ values have no source text, so Number and String show a formatted value. A float32 is
  // widened to double first, which is why 0.1f reads as 0.10000000149011612. NaN counts as true
  // because it is not zero, but it has no integer form.
  CheckLenient({
      {"bool", NewAny(Any(true)), "true", "1", "1", "1", "true"},
      {"int8", NewAny(Any(int8_t{-3})), "true", "-3", "-3", "-3", "-3"},
      {"int 42", NewAny(Any(42LL)), "true", "42", "42", "42", "42"},
      {"int 0", NewAny(Any(int64_t{0})), "false", "0", "0", "0", "0"},
      {"uint32", NewAny(Any(uint32_t{7})), "true", "7", "7", "7", "7"},
      // Unsigned values keep their own decimal text; past int64 Int64 is a range error.
      {"uint64 max", NewAny(Any(std::numeric_limits<uint64_t>::max())), "true", "err",
       "1.8446744073709552e+19", "18446744073709551615", "18446744073709551615"},
      {"float32 0.1", NewAny(Any(0.1f)), "true", "0", "0.10000000149011612", "0.10000000149011612",
       "0.10000000149011612"},
      {"float64 1e6", NewAny(Any(1e6)), "true", "1000000", "1e+06", "1e+06", "1e+06"},
      {"float64 1.5e-7", NewAny(Any(1.5e-7)), "true", "0", "1.5e-07", "1.5e-07", "1.5e-07"},
      {"nan", NewAny(Any(std::nan(""))), "true", "err", "NaN", "NaN", "NaN"},
      {"number text", NewAny(Any(internal::rt::JsonNumber("2.5"))), "true", "2", "2.5", "2.5", "2.5"},
      {"text", NewAny(Any(std::string("f"))), "false", "err", "err", "err", "f"},
      {"other", NewAny(Any(std::vector<int>{1})), "err", "err", "err", "err", "err"},
  });
}

// Strict reads do not convert between kinds. The number 1e3 is whole in value, yet StrictInt64
// refuses it because of how it is written, and a held uint8 answers StrictInt64 but not
// StrictFloat64 or StrictNumber.
TEST(Accessors, StrictFormsTakeOnlyTheirKind) {
  struct Case {
    const char* name;
    Node node;
    const char *b, *i, *f, *num, *s;
  } cases[] = {
      {"true", Raw("true"), "true", "err", "err", "err", "err"},
      {"number 7", Raw("7"), "err", "7", "7", "7", "err"},
      {"number 1.5", Raw("1.5"), "err", "err", "1.5", "1.5", "err"},
      {"number 1e3", Raw("1e3"), "err", "err", "1000", "1e3", "err"},
      {"string", Raw("\"s\""), "err", "err", "err", "err", "s"},
      {"held bool", NewAny(Any(false)), "false", "err", "err", "err", "err"},
      {"held uint8", NewAny(Any(uint8_t{9})), "err", "9", "err", "err", "err"},
      {"held float32", NewAny(Any(2.5f)), "err", "err", "2.5", "err", "err"},
      {"held number", NewAny(Any(internal::rt::JsonNumber("3"))), "err", "3", "err", "3", "err"},
      {"held text", NewAny(Any(std::string("t"))), "err", "err", "err", "err", "t"},
  };
  for (Case& c : cases) {
    // Unlike CheckLenient, one copy serves all five reads. A strict read that fails must therefore
    // leave the node usable: in the "string" case four reads fail around or before the one that
    // returns "s".
    Node n = c.node;
    EXPECT_EQ(Show(n.StrictBool()), c.b) << c.name;
    EXPECT_EQ(Show(n.StrictInt64()), c.i) << c.name;
    EXPECT_EQ(Show(n.StrictFloat64()), c.f) << c.name;
    EXPECT_EQ(Show(n.StrictNumber()), c.num) << c.name;
    EXPECT_EQ(Show(n.StrictString()), c.s) << c.name;
  }
}

TEST(Accessors, ErrorsAndSizes) {
  Node bad = Raw("tru");
  base::Result<bool> b = bad.Bool();
  ASSERT_FALSE(b.ok());
  // The text "tru" ends after three bytes, so the failure is reported at index 3, one past the
  // last byte.
  EXPECT_NE(b.err().Message().find("Syntax error at index 3: eof"), std::string::npos) << b.err().Message();
  EXPECT_EQ(bad.TypeSafe(), V_ERROR);
  EXPECT_EQ(bad.Bool().err(), b.err());  // the error node reports itself

  Node cut = Raw("[1, 2");
  // Bool rejects the array by its kind without noticing the missing bracket; the syntax error
  // appears only when Array loads the elements.
  EXPECT_EQ(cut.Bool().err(), ErrUnsupportType());
  EXPECT_TRUE(cut.Array().err());

  Parser p("[1, 2, 3]");
  Node lazy = p.Parse().first;
  // Len counts loaded elements, so a lazy array that has just been parsed reports 0. Array loads
  // all three, and only then does Len report 3.
  EXPECT_EQ(*lazy.Len(), 0);
  EXPECT_EQ(lazy.Array()->size(), 3u);
  EXPECT_EQ(*lazy.Len(), 3);
  // Len of a string counts the bytes of the decoded text: one for h and two for the UTF-8 form of
  // U+00E9.
  EXPECT_EQ(*Raw("\"h\\u00e9\"").Len(), 3);
  EXPECT_EQ(Raw("1").Len().err(), ErrUnsupportType());
  EXPECT_EQ(Raw("\"s\"").Cap().err(), ErrUnsupportType());
}

TEST(Conversions, WholeValues) {
  Node obj = Raw(R"({"a": 1, "b": [true, null, "s"], "a": 2})");
  base::Result<AnyMap> m = obj.Map();
  ASSERT_TRUE(m.ok()) << m.err().Message();
  EXPECT_EQ(*m->at("a").As<double>(), 2.0);  // the later of two equal keys
  const AnySlice* b = m->at("b").As<AnySlice>();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(*(*b)[0].As<bool>());
  EXPECT_TRUE((*b)[1].IsNil());
  EXPECT_EQ(*(*b)[2].As<std::string>(), "s");

  EXPECT_EQ(Raw("{}").Map()->size(), 0u);
  // 1e400 is beyond the range of a double, so the plain conversion fails, while the
  // number-preserving one keeps the text and succeeds.
  base::Result<rtype::Any> big = Raw("1e400").Interface();
  EXPECT_FALSE(big.ok());
  EXPECT_EQ(std::string(*Raw("1e400").InterfaceUseNumber()->As<internal::rt::JsonNumber>()), "1e400");

  Node arr = Raw("[1, [2], 3]");
  base::Result<NodeSlice> nodes = arr.ArrayUseNode();
  ASSERT_TRUE(nodes.ok());
  ASSERT_EQ(nodes->size(), 3u);
  // Splitting an array into nodes goes one level deep, so the inner array is still unparsed text.
  EXPECT_TRUE((*nodes)[1].IsRaw());
  EXPECT_EQ(*(*nodes)[1].Raw(), "[2]");

  base::Result<rtype::Any> self = Raw("null").InterfaceUseNode();
  // With node conversion even null arrives as a held Node, not as a nil value.
  ASSERT_NE(self->As<Node>(), nullptr);
  EXPECT_EQ(self->As<Node>()->Type(), V_NULL);

  Node held = NewAny(Any(AnyMap{{"k", Any(1.0)}}));
  EXPECT_EQ(held.Map()->size(), 1u);
  // A held map answers Map only; asking for an array is a wrong kind, not an empty result.
  EXPECT_EQ(held.Array().err(), ErrUnsupportType());
  Node ref = NewAny(Any(Raw("[7]")));
  EXPECT_EQ(ref.Type(), V_ARRAY);  // a held node stands for itself
}

}  // namespace
}  // namespace brisa::ast
