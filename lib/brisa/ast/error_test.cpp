// Syntax errors and their text window; the shared error values and error nodes.
#include "lib/brisa/ast/error.h"

#include <gtest/gtest.h>

#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"

namespace brisa::ast {
namespace {

TEST(SyntaxError, WindowAroundThePosition) {
  struct Case {
    // Text length, failure position, the expected window [lb, rb), and the number of dots before
    // (x) and after (y) the caret. The cases cover a window cut at the start, one in the middle,
    // one moved back from the end, a text shorter than the window, and a position just past the
    // last byte.
    int n;
    int64_t pos;
    int lb, rb, x, y;
  } cases[] = {{40, 5, 0, 32, 5, 26},   {100, 20, 4, 36, 16, 15}, {100, 95, 68, 100, 27, 4},
               {20, 10, 0, 20, 10, 9}, {10, 10, 0, 10, 10, 0}};
  for (const Case& c : cases) {
    std::string src;
    // Neighbouring bytes differ, so a window that is off by one fails the comparison.
    for (int i = 0; i < c.n; i++) src += static_cast<char>('a' + i % 26);
    SyntaxError e{c.pos, src, 2, ""};
    const std::string want = "Syntax error at index " + std::to_string(c.pos) + ": invalid char\n\n\t" +
                             src.substr(c.lb, c.rb - c.lb) + "\n\t" + std::string(c.x, '.') + "^" +
                             std::string(c.y, '.') + "\n";
    EXPECT_EQ(e.Description(), want) << c.n << "/" << c.pos;
  }
}

TEST(SyntaxError, TextsAndQuoting) {
  SyntaxError e{1, "[x]", 2, ""};
  EXPECT_EQ(e.Description(), "Syntax error at index 1: invalid char\n\n\t[x]\n\t.^.\n");
  EXPECT_EQ(e.Error(), R"("Syntax error at index 1: invalid char\n\n\t[x]\n\t.^.\n")");
  SyntaxError empty{0, "", 2, ""};
  EXPECT_EQ(empty.Description(),
            "Syntax error no sources available, the input json is empty: "
            "ast.SyntaxError{Pos:0, Src:\"\", Code:0x2, Msg:\"\"}");
  EXPECT_EQ((SyntaxError{0, "x", 2, "own"}).Message(), "own");
  // Code 33 belongs to node errors, not parse codes, so the parser's table has no text for it.
  EXPECT_EQ((SyntaxError{0, "x", 33, ""}).Message(), "unknown error 33");
}

TEST(ErrorNodes, SharedValuesAndUnwrap) {
  EXPECT_EQ(ErrNotExist().Message(), "value not exists");
  EXPECT_EQ(ErrUnsupportType().Message(), "unsupported type");
  EXPECT_EQ(unwrapError(ErrUnsupportType())->Check(), ErrUnsupportType());
  // The same shared error gives the same node, compared here by address.
  EXPECT_EQ(unwrapError(ErrNotExist()).get(), unwrapError(ErrNotExist()).get());
  NodeRef other = unwrapError(base::New("boom"));
  EXPECT_EQ(other->TypeSafe(), V_ERROR);
  EXPECT_EQ(other->Error(), "boom");
  EXPECT_EQ(NewNumber("1").Error(), "");
  Parser p("[1]");
  // The not-found code maps to the shared error, while a parse code becomes a SyntaxError at the
  // parser's position, still 0 here because nothing was parsed.
  EXPECT_EQ(p.ExportError(33), ErrNotExist());
  EXPECT_EQ(p.ExportError(2).Message(), SyntaxError({0, "[1]", 2, ""}).Error());
}

}  // namespace
}  // namespace brisa::ast
