/*
 * Checks what the decoder's errors print and how much of the source they keep. The window
 * arithmetic is tested on its own first, then records built by hand are compared with exact
 * descriptions, and errors from the builder functions are opened with base::As to reach the record
 * inside. The large-input test joins the two: a record cut down to its window must print the same
 * text as one that holds the whole input.
 */
#include "lib/brisa/internal/decoder/errors/errors.h"

#include <gtest/gtest.h>

#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::errors {
namespace {

// For a position inside the text the dots and the caret fill the window: size 100 and position 90
// give [68, 100), 22 dots left (90 - 68), the caret, and 9 right (100 - 90 - 1), 32 columns in
// all. The last two rows lie outside the text, so both dot counts are 0.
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
  // Base and Size keep their defaults here, so the record counts as holding the whole text. Index
  // 7 is the x, hence seven dots before the caret.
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
  // The kind of null is the empty string, which leaves two blanks in a row before the quoted
  // description.
  base::Error n = ErrorMismatch("null", 0, rtype::TypeOf<int64_t>());
  EXPECT_EQ(n.Message().rfind("Mismatch type int64 with value  \"", 0), 0u) << n.Message();
  ASSERT_NE(base::As<MismatchTypeErrorObject>(e), nullptr);
  EXPECT_EQ(base::As<MismatchTypeErrorObject>(e)->Get().Pos, 0);
}

TEST(DecoderErrors, ErrorsKeepABoundedWindow) {
  std::string text(1 << 20, ' ');
  // The scattered, varying letters make windows from different places differ, so a wrongly placed
  // window shows up in the comparison below.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  for (int64_t pos : {int64_t{0}, int64_t{5}, int64_t{500000}, int64_t{(1 << 20) - 3}}) {
    base::Error e = ErrorWrap(text, pos, 2);
    const SyntaxError& se = base::As<SyntaxErrorObject>(e)->Get();
    EXPECT_LE(se.Src.size(), 32u) << pos;
    // Pos stays an offset in the whole text, not in the kept window.
    EXPECT_EQ(se.Pos, pos);
    // The same description as from a record over the whole text.
    EXPECT_EQ(se.Description(), (SyntaxError{pos, text, 2, ""}.Description())) << pos;
    base::Error m = ErrorMismatch(text, pos, rtype::TypeOf<int64_t>());
    const MismatchTypeError& me = base::As<MismatchTypeErrorObject>(m)->Get();
    EXPECT_LE(me.Src.size(), 32u) << pos;
    EXPECT_EQ(me.Error(), (MismatchTypeError{pos, text, rtype::TypeOf<int64_t>()}.Error())) << pos;
  }
  // A text that ends too early: the last 32 bytes, not the whole text.
  std::string cut = "[" + std::string(20 << 20, '1');
  // The position equals the size, one past the last byte, so the caret stands alone under the last
  // 32 digits.
  base::Error eof = ErrorMsg(cut, static_cast<int64_t>(cut.size()), "eof");
  EXPECT_LT(eof.Message().size(), 200u);
  EXPECT_EQ(base::As<SyntaxErrorObject>(eof)->Get().Description(),
            "Syntax error at index " + std::to_string(cut.size()) + ": eof\n\n\t" +
                std::string(32, '1') + "\n\t^\n");
}

TEST(DecoderErrors, UnknownFieldQuotesKey) {
  EXPECT_EQ(ErrorField("a\"b").Message(), "json: unknown field \"a\\\"b\"");
}

// A long key is shortened to whole characters: the 64 bytes shown end before a character that
// would be cut; bytes that are not UTF-8 are cut where they stand.
TEST(DecoderErrors, LongUnknownFieldIsCutAtACharacter) {
  // The two-byte character after 63 bytes would end at 65, so the cut falls back to 63; after 62
  // bytes it ends at exactly 64 and stays. The stray 0x80 bytes form no character, so the cut
  // stays at 64 and four of them appear escaped.
  struct Case {
    std::string key, shown;
  } cases[] = {
      {std::string(64, 'k') + "x", std::string(64, 'k')},
      {std::string(63, 'k') + "\xC3\xA9" + "tail", std::string(63, 'k')},
      {std::string(62, 'k') + "\xC3\xA9" + "tail", std::string(62, 'k') + "\u00e9"},
      {std::string(61, 'k') + "\xF0\x9F\x98\x80" + "x", std::string(61, 'k')},
      {std::string(60, 'k') + "\xF0\x9F\x98\x80" + "x", std::string(60, 'k') + "\U0001f600"},
      {std::string(60, 'k') + std::string(10, '\x80'),
       std::string(60, 'k') + "\\x80\\x80\\x80\\x80"},
  };
  for (const Case& c : cases) {
    // The count in the message is the size of the whole key, not of the part shown: 65 in the
    // first row.
    EXPECT_EQ(ErrorField(c.key).Message(),
              "json: unknown field \"" + c.shown + "\"... (" + std::to_string(c.key.size()) +
                  " bytes)")
        << c.key;
  }
}

}  // namespace
}  // namespace brisa::internal::decoder::errors
