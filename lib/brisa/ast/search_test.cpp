// The path searcher and the codec's Get: raw results over copies, not-found and syntax
// errors, bad path elements.
#include "lib/brisa/ast/search.h"

#include <gtest/gtest.h>

#include "lib/brisa/brisa.h"
#include "lib/rtype/record.h"

namespace brisa::ast {
namespace {

using rtype::Any;

// Blanks and escapes inside a value must survive, since the raw text is a slice of the document:
// the object under o keeps its inner blanks.
TEST(Searcher, FoundValuesAreRawNodesOverTheirOwnText) {
  const std::string doc = R"({"a": null, "b": [1, {"c": "x\"y"}], "n": -1.5e3, "o": {"k": [ 1 ]}})";
  struct Case {
    std::vector<Any> path;
    int64_t tag;
    std::string raw;
  } cases[] = {
      {{std::string("a")}, 258, "null"},
      {{std::string("b"), 1LL, std::string("c")}, 263, R"("x\"y")"},
      {{std::string("n")}, 289, "-1.5e3"},
      {{std::string("o")}, 262, R"({"k": [ 1 ]})"},
      {{std::string("b"), 0LL}, 289, "1"},
  };
  for (const Case& c : cases) {
    auto [n, err] = brisa::Get(doc, c.path);
    ASSERT_FALSE(err) << c.raw << ": " << err.Message();
    EXPECT_TRUE(n.Exists()) << c.raw;
    EXPECT_TRUE(n.IsRaw()) << c.raw;
    // The tag column is the plain kind plus _V_RAW, so the first row expects V_NULL + _V_RAW to be
    // 258.
    EXPECT_EQ(n.Type() + _V_RAW, c.tag) << c.raw;
    EXPECT_EQ(*n.Raw(), c.raw);
  }
  // Raw kept the quotes and the backslash; String decodes the same bytes to x"y.
  auto [s, err] = brisa::Get(doc, {std::string("b"), 1LL, std::string("c")});
  EXPECT_EQ(*s.String(), "x\"y");
}

// A miss gives ErrNotExist, cut text a syntax error with its position, and an unusable path
// element ErrPathElement.
TEST(Searcher, MissesAndFaults) {
  auto [missing, err] = brisa::Get(R"({"a":1})", {std::string("z")});
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(err, ErrNotExist());
  auto [past, perr] = brisa::Get("[1,2]", {5LL});
  EXPECT_EQ(perr, ErrNotExist());

  // The text ends inside the array after 11 bytes, indexes 0 to 10, so the fault is reported at
  // 11, the end of the text.
  auto [cut, cerr] = brisa::Get(R"({"a": [1, 2)", {std::string("b")});
  EXPECT_FALSE(cut.Exists());
  const SyntaxErrorObject* se = base::As<SyntaxErrorObject>(cerr);
  ASSERT_NE(se, nullptr) << cerr.Message();
  EXPECT_EQ(se->Syntax().Pos, 11);
  EXPECT_EQ(cerr.Message(), se->Syntax().Error());

  auto [f, ferr] = brisa::Get("[1]", {Any(1.5)});
  EXPECT_EQ(ferr, ErrPathElement());
  // toElem passes -1 on as an Index, so this refusal comes from the kernel's code, while 1.5 above
  // was already marked Other.
  auto [neg, nerr] = brisa::Get("[1]", {-1LL});
  EXPECT_EQ(nerr, ErrPathElement());
}

// With validation on (the default) what the search passes over is validated too: keys,
// member values and array elements before the one found.
TEST(Searcher, ValidatesWhatItPassesOver) {
  // In the refused rows the fault lies before the value asked for, which would parse on its own.
  // For [01,2] at index 1 it is the leading zero of element 0.
  struct Case {
    std::string doc;
    std::vector<Any> path;
    bool found;
  } cases[] = {
      {R"({"a":"\q","b":1})", {std::string("b")}, false},
      {R"({"a":[1,,2],"b":1})", {std::string("b")}, false},
      {R"({"a":{"x" 1},"b":1})", {std::string("b")}, false},
      {R"({"a":tru,"b":1})", {std::string("b")}, false},
      {R"({"x\q":1,"b":1})", {std::string("b")}, false},
      {"{\"a\":\"\x01\",\"b\":1}", {std::string("b")}, false},
      {R"([01,2])", {1LL}, false},
      {R"([[1,}],2])", {1LL}, false},
      {R"({"a":"\u00e9","b":[1,{"c":[]},3]})", {std::string("b"), 2LL}, true},
  };
  for (const Case& c : cases) {
    auto [n, err] = brisa::Get(c.doc, c.path);
    EXPECT_EQ(!err, c.found) << c.doc << ": " << (err ? err.Message() : "found");
  }
  // Without validation the kernel only finds the value's end.
  Searcher fast(R"({"a":"\q","b":1})");
  // Options gives a reference, so this changes the searcher itself, and the bad escape under a no
  // longer stops the search for b.
  fast.Options().ValidateJSON = false;
  auto [b, err] = fast.GetByPath(std::vector<Any>{std::string("b")});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(*b.Raw(), "1");
}

TEST(Searcher, CopiesAreIndependentAndSearchesRestart) {
  std::string doc = R"({"k":"value"})";
  Searcher s(doc);
  auto [a, e1] = s.GetByPathCopy(std::vector<Any>{std::string("k")});
  // The first search left the position at 12, past the value; this one finds k again because
  // GetByPath goes back to 0.
  auto [b, e2] = s.GetByPathCopy(std::vector<Any>{std::string("k")});
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  // Offset 6 is the v of value in the text the searcher views. The change must not show in a or b,
  // which own copies.
  doc[6] = 'X';
  EXPECT_EQ(*a.Raw(), "\"value\"");
  EXPECT_EQ(*b.String(), "value");
}

}  // namespace
}  // namespace brisa::ast

namespace brisa::ast {
namespace {

struct Holder {
  std::string Name;
  Node Doc;
};
// The tags give the JSON keys, name and doc, under which the test's text holds the two fields.
RTYPE_RECORD(Holder, RTYPE_FIELD(Name, "json:\"name\""), RTYPE_FIELD(Doc, "json:\"doc\""));

TEST(CodecHooks, RecordsCarryNodesAsRawText) {
  Holder h;
  ASSERT_FALSE(brisa::Unmarshal(R"({"name":"x","doc":{"a": [1, 2]}})", &h));
  EXPECT_TRUE(h.Doc.IsRaw());
  // Get and Index parse the raw text on demand, inside the node that h holds.
  EXPECT_EQ(*h.Doc.Get("a")->Index(1)->Int64(), 2);
  // Through a pointer, as the marshaler takes the node by reference.
  base::Result<std::string> out = brisa::Marshal(&h);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  // The input's blanks are gone because the reads above parsed both the object and its array,
  // which are written back without the blanks between their tokens.
  EXPECT_EQ(*out, R"({"name":"x","doc":{"a":[1,2]}})");
}

}  // namespace
}  // namespace brisa::ast
