#include "lib/brisa/internal/decoder/errors/errors.h"

#include <gtest/gtest.h>

#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::errors {
namespace {

TEST(DecoderErrors, WindowBounds) {
  struct Case {
    int64_t size, pos, start, end, ldots, rdots;
  } cases[] = {
      {100, 90, 68, 100, 22, 9},
      {100, 50, 34, 66, 16, 15},
      {10, 3, 0, 10, 3, 6},
      {8, 7, 0, 8, 7, 0},
      {10, 10, 0, 10, 0, 0},
      {10, -1, 0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    Bounds b = calcBounds(c.size, c.pos);
    EXPECT_EQ(b.start, c.start) << c.size << "/" << c.pos;
    EXPECT_EQ(b.end, c.end) << c.size << "/" << c.pos;
    EXPECT_EQ(b.ldots, c.ldots) << c.size << "/" << c.pos;
    EXPECT_EQ(b.rdots, c.rdots) << c.size << "/" << c.pos;
  }
}

TEST(DecoderErrors, SyntaxDescriptionAndQuotedError) {
  SyntaxError e{7, "{\"a\":12x", 2, ""};
  EXPECT_EQ(e.Description(), "Syntax error at index 7: invalid char\n\n\t{\"a\":12x\n\t.......^\n");
  std::string q = e.Error();
  EXPECT_EQ(q.front(), '"');
  EXPECT_EQ(q.back(), '"');
  EXPECT_EQ(q.find('\n'), std::string::npos);
  SyntaxError m{0, "x", 0, "my message"};
  EXPECT_EQ(m.Message(), "my message");
  SyntaxError empty{0, "", 2, ""};
  EXPECT_NE(empty.Description().find("no sources available, the input json is empty: "),
            std::string::npos);
  // At the end of the text the caret stands alone.
  SyntaxError atEnd{3, "abc", 1, ""};
  EXPECT_EQ(atEnd.Description(), "Syntax error at index 3: eof\n\n\tabc\n\t^\n");
}

TEST(DecoderErrors, MismatchNamesKind) {
  base::Error e = ErrorMismatch("\"x\"", 0, rtype::TypeOf<int64_t>());
  EXPECT_EQ(e.Message().rfind("Mismatch type int64 with value string \"", 0), 0u) << e.Message();
  base::Error n = ErrorMismatch("null", 0, rtype::TypeOf<int64_t>());
  EXPECT_EQ(n.Message().rfind("Mismatch type int64 with value  \"", 0), 0u) << n.Message();
  ASSERT_NE(base::As<MismatchTypeErrorObject>(e), nullptr);
  EXPECT_EQ(base::As<MismatchTypeErrorObject>(e)->Get().Pos, 0);
}

TEST(DecoderErrors, UnknownFieldQuotesKey) {
  EXPECT_EQ(ErrorField("a\"b").Message(), "json: unknown field \"a\\\"b\"");
}

}  // namespace
}  // namespace brisa::internal::decoder::errors
