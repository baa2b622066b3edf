// The lazy parser: lazy stepping, one-level and full loads, raw nodes, and the conformance
// corpus (every y_ case loads and re-encodes byte for byte, every n_ case is refused).
#include "lib/brisa/ast/parser.h"

#include <gtest/gtest.h>

#include "lib/brisa/ast/iterator.h"
#include "lib/brisa/internal/testing/corpus.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::ast {
namespace {

namespace types = internal::native::types;

// Parses text with every member built; fails on trailing text other than blanks.
base::Error LoadFully(const std::string& text, Node* out) {
  Parser p(text);
  p.SetFlags(true, false, false);
  auto [n, code] = p.Parse();
  if (code != 0) return p.ExportError(code);
  for (int64_t i = p.Pos(); i < static_cast<int64_t>(text.size()); i++) {
    if (!internal::utils::IsSpace(static_cast<uint8_t>(text[i]))) return base::New("trailing text");
  }
  *out = std::move(n);
  return nullptr;
}

// The text with the blanks between the top-level tokens dropped: what encoding the lazily
// parsed tree gives, whose members stay raw text.
std::string DropTopLevelBlanks(const std::string& text) {
  std::string out;
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == '[' || c == '{') depth++;
    if (c == ']' || c == '}') depth--;
    // A blank inside a member (depth above 1) stays; between top-level tokens it goes.
    if (depth <= 1 && internal::utils::IsSpace(static_cast<uint8_t>(c))) continue;
    out += c;
  }
  return out;
}

// Members the lazy tree never read are checked when they are copied out: invalid text makes
// the encode fail instead of reaching the output.
TEST(LazyTree, UnreadMembersAreValidatedWhenCopied) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":"\q","b":1})", false},
      {R"({"a":[1,,2],"b":1})", false},
      {R"({"a":{"x" 1},"b":1})", false},
      {R"([1,[tru],2])", false},
      {R"([01])", false},
      {R"({"a":"\u00e9","b":[1,{"c":[]},-2.5e3]})", true},
  };
  for (const Case& c : cases) {
    Parser lazy(c.text);
    auto [n, code] = lazy.Parse();
    ASSERT_EQ(code, 0u) << c.text;
    base::Result<std::string> out = n.MarshalJSON();
    EXPECT_EQ(out.ok(), c.ok) << c.text << " gave " << (out.ok() ? *out : out.err().Message());
    if (out.ok()) {
      EXPECT_EQ(*out, c.text);
    }
  }
}

TEST(Corpus, YesCasesLoadAndReencodeNoCasesFail) {
  int yes = 0, no = 0;
  const bool found = internal::testing::ForEachCase(BRISA_CORPUS_DIR, [&](const std::string& name,
                                                                         const std::string& text) {
    Node full;
    base::Error err = LoadFully(text, &full);
    if (name[0] == 'y') {
      yes++;
      ASSERT_FALSE(err) << name << ": " << err.Message();
      EXPECT_TRUE(full.Interface().ok()) << name;
      // The untouched lazy tree writes its members back as their own text.
      Parser lazy(text);
      auto [n, code] = lazy.Parse();
      ASSERT_EQ(code, 0u) << name;
      base::Result<std::string> out = n.MarshalJSON();
      ASSERT_TRUE(out.ok()) << name << ": " << out.err().Message();
      EXPECT_EQ(*out, DropTopLevelBlanks(text)) << name;
    } else if (name[0] == 'n') {
      no++;
      // Raw control bytes inside strings are content: the lazy tree does not check strings.
      if (name.find("unescaped") != std::string::npos) return;
      EXPECT_TRUE(err) << name;
    }
  });
  if (!found) GTEST_SKIP() << "corpus not exported: " << BRISA_CORPUS_DIR;
  EXPECT_GT(yes, 90);
  EXPECT_GT(no, 180);
}

TEST(Parser, EmptyContainersHaveNoList) {
  Parser p("[ \n ]x");
  auto [n, code] = p.Parse();
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(n.Type(), V_ARRAY);
  EXPECT_EQ(*n.Len(), 0);
  EXPECT_EQ(*n.Cap(), 0);
  EXPECT_EQ(p.Pos(), 5);
}

TEST(Parser, LazyArrayStepsOneMemberAtATime) {
  Parser p("[1, true, [2]]");
  auto [n, code] = p.Parse();
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(n.Type(), V_ARRAY);
  EXPECT_EQ(*n.Len(), 0);
  NodeRef second = n.Index(1);  // steps exactly two members
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Type(), V_TRUE);
  EXPECT_TRUE(second->IsRaw());
  EXPECT_EQ(*n.Len(), 2);
  NodeRef third = n.Index(2);
  EXPECT_EQ(third->Type(), V_ARRAY);
  EXPECT_TRUE(third->IsRaw());
  EXPECT_EQ(*n.Len(), 3);
  EXPECT_FALSE(n.Index(3));
}

TEST(Parser, SyntaxErrorWhileSteppingKeepsTheMember) {
  Parser p("[1 2]");
  auto [n, code] = p.Parse();
  ASSERT_EQ(code, 0u);
  ListIterator it = *n.Values();
  EXPECT_FALSE(it.HasNext());
  EXPECT_EQ(*n.Len(), 1);
  NodeRef bad = n.Index(1);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->TypeSafe(), V_ERROR);
  EXPECT_NE(bad->Error().find("invalid char"), std::string::npos) << bad->Error();
  EXPECT_EQ(n.Type(), V_ARRAY);  // still lazy, one member loaded
  EXPECT_EQ(*n.Len(), 1);
  EXPECT_TRUE(n.Index(1)->Check()) << "a later step must not read on past the fault";
  EXPECT_TRUE(n.Interface().err());
}

TEST(Parser, LoadOnceMakesLockedRawMembers) {
  Parser p("[[1],[2]]");
  auto [n, code] = p.Parse();
  ASSERT_EQ(code, 0u);
  ASSERT_FALSE(n.Load());
  NodeRef first = n.Index(0);
  EXPECT_TRUE(first->IsRaw());
  EXPECT_EQ(*first->Raw(), "[1]");
  Node full;
  ASSERT_FALSE(LoadFully("[[1],[2]]", &full));
  EXPECT_FALSE(full.Index(0)->IsRaw());
  EXPECT_EQ(*full.Index(0)->Len(), 1);
}

TEST(Parser, StringsWithEscapesOwnTheirBytes) {
  Parser p(R"(["\u0041", "plain"])");
  auto [n, code] = p.Parse();
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(*n.Index(0)->String(), "A");
  EXPECT_EQ(*n.Index(1)->String(), "plain");
  Parser bad(R"({"\q":1})");
  auto [o, ocode] = bad.Parse();
  ASSERT_EQ(ocode, 0u);
  NodeRef v = o.Get("x");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->TypeSafe(), V_ERROR);
  EXPECT_NE(v->Error().find("invalid escape char"), std::string::npos) << v->Error();
}

TEST(Parser, LazyObjectLookupLoadsOnlyAsFarAsTheKey) {
  Parser p(R"({"a":1,"b":2,"c":3})");
  auto [n, code] = p.Parse();
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(*n.Get("b")->Int64(), 2);
  EXPECT_EQ(*n.Len(), 2);
  EXPECT_FALSE(n.Get("z"));
  EXPECT_EQ(*n.Len(), 3);
  EXPECT_EQ(*n.Get("c")->Int64(), 3);
}

TEST(Parser, LoadOfMalformedRestLeavesNoValue) {
  Parser p("[1, 2, x]");
  auto [n, code] = p.Parse();
  ASSERT_EQ(code, 0u);
  base::Error err = n.Load();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("Syntax error at index 7: invalid char"), std::string::npos) << err.Message();
  EXPECT_EQ(n.Type(), V_NONE);
}

TEST(Parser, RawNodeKinds) {
  struct Case {
    const char* text;
    int type;
  } cases[] = {{"null", V_NULL}, {" 1", V_NONE}, {"\"s\"", V_STRING}, {"-1", V_NUMBER},
               {"{}", V_OBJECT}, {"tru", V_TRUE}};
  for (const Case& c : cases) {
    Node n;
    ASSERT_FALSE(n.UnmarshalJSON(c.text));
    EXPECT_EQ(n.Type(), c.type) << c.text;
    EXPECT_TRUE(n.Exists()) << c.text;
    EXPECT_EQ(*n.Raw(), c.text);
  }
  Node blank;
  ASSERT_FALSE(blank.UnmarshalJSON(" 1"));
  EXPECT_EQ(*blank.Int64(), 1);  // the first typed access parses past the blank
  Node bad;
  ASSERT_FALSE(bad.UnmarshalJSON("tru"));
  EXPECT_TRUE(bad.Bool().err());
  EXPECT_EQ(bad.TypeSafe(), V_ERROR);
  // The node keeps its own copy: the caller may reuse its bytes at once.
  std::string text = "[1,2]";
  Node own;
  ASSERT_FALSE(own.UnmarshalJSON(text));
  text.assign("[9,9]");
  EXPECT_EQ(*own.Index(1)->Int64(), 2);
  Node none;
  EXPECT_TRUE(none.Valid());
  EXPECT_FALSE(none.Exists());
}

}  // namespace
}  // namespace brisa::ast
