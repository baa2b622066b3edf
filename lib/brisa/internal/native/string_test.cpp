// The string kernels (quote, html_escape, unquote) against their tables, once per set.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::native {
namespace {

using testing::Exact;
using testing::Err;
using namespace types;

// Drives quote, html_escape and unquote on exactly sized buffers and compares their output with
// fixed tables, with each other's full results and with UTF-8 built by hand. Escape calls an
// escaping kernel with a chosen amount of room, Full gives it more than it can need and expects
// the whole input to be consumed, and Unq does the reverse conversion. The random test checks
// truncated runs against Full, so it depends on the tables having shown Full to be right.
class StringTest : public testing::KernelSetTest {
 protected:
  using EscapeFn = int64_t (*)(const char*, int64_t, char*, int64_t*, uint64_t);

  // Runs quote (or html_escape) with the given room; returns the result, *out the written bytes.
  int64_t Escape(bool html, std::string_view in, int64_t room, uint64_t flags, std::string* out) const {
    Exact src(in);
    // The buffer holds exactly the room announced, so the sanitizers can catch a write past it.
    // For room 0 one byte is allocated while the kernel is still told 0.
    std::unique_ptr<char[]> dst(new char[room > 0 ? room : 1]);
    // The kernel reads the room from dn and leaves the number of bytes written there.
    int64_t dn = room;
    // html_escape has no flags parameter, so flags counts for quote alone.
    int64_t r = html ? k().html_escape(src.data(), src.size(), dst.get(), &dn)
                     : k().quote(src.data(), src.size(), dst.get(), &dn, flags);
    EXPECT_GE(dn, 0);
    EXPECT_LE(dn, room);
    out->assign(dst.get(), static_cast<size_t>(dn));
    return r;
  }
  std::string Full(bool html, std::string_view in, uint64_t flags = 0) const {
    std::string out;
    int64_t r = Escape(html, in, static_cast<int64_t>(in.size()) * 8 + 8, flags, &out);
    EXPECT_EQ(r, static_cast<int64_t>(in.size()));
    return out;
  }
  // Sets *ep to -1 before the call, so a caller can tell when no error offset was written. *out is
  // assigned only on success and otherwise keeps its old contents.
  int64_t Unq(std::string_view in, uint64_t flags, std::string* out, int64_t* ep) const {
    Exact src(in);
    std::unique_ptr<char[]> dst(new char[in.empty() ? 1 : in.size()]);  // n bytes always suffice
    *ep = -1;
    int64_t r = k().unquote(src.data(), src.size(), dst.get(), ep, flags);
    if (r >= 0) {
      EXPECT_LE(r, static_cast<int64_t>(in.size()));
      out->assign(dst.get(), static_cast<size_t>(r));
    }
    return r;
  }
};

TEST_P(StringTest, QuoteTable) {
  struct Case {
    std::string in, plain, dbl;
  } cases[] = {
      {"\x08", "\\u0008", "\\\\u0008"},
      {"\t", "\\t", "\\\\t"},
      {"\x0c", "\\u000c", "\\\\u000c"},
      {"\"", "\\\"", "\\\\\\\""},
      {"\\", "\\\\", "\\\\\\\\"},
      {"\n\r", "\\n\\r", "\\\\n\\\\r"},
      {std::string("\x00\x1f", 2), "\\u0000\\u001f", "\\\\u0000\\\\u001f"},
      {"a/b\x7f\xe2\x80\xa8\xff", "a/b\x7f\xe2\x80\xa8\xff", "a/b\x7f\xe2\x80\xa8\xff"},
      {"", "", ""},
      {std::string(40, 'x') + "\"" + std::string(40, 'y'),
       std::string(40, 'x') + "\\\"" + std::string(40, 'y'),
       std::string(40, 'x') + "\\\\\\\"" + std::string(40, 'y')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Full(false, c.in), c.plain) << ::testing::PrintToString(c.in);
    EXPECT_EQ(Full(false, c.in, F_DOUBLE_UNQUOTE), c.dbl) << ::testing::PrintToString(c.in);
  }
}

// The byte 0xe2 also begins characters that need no escape, so the two bytes after it decide:
// U+2028 and U+2029 are replaced, while U+202A, the euro sign and sequences cut off by the end are
// copied. Quotes and backslashes stay as they are.
TEST_P(StringTest, HtmlEscapeTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a&b<c>d", "a\\u0026b\\u003cc\\u003ed"},
      {"\xe2\x80\xa8", "\\u2028"},
      {"x\xe2\x80\xa9y", "x\\u2029y"},
      {"\xe2\x80\xaa", "\xe2\x80\xaa"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"ab\xe2", "ab\xe2"},
      {"ab\xe2\x80", "ab\xe2\x80"},
      {"\"\\\n", "\"\\\n"},
      {std::string(50, 'q') + "<", std::string(50, 'q') + "\\u003c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Full(true, c.in), c.want) << ::testing::PrintToString(c.in);
  // quote leaves U+2028 alone; html_escape turns it into an escape.
  EXPECT_EQ(Full(false, "\xe2\x80\xa8"), "\xe2\x80\xa8");
}

// With too little room the result is the one's complement of the bytes consumed, the output is
// exactly their escaped form, the next byte's output would not have fitted, and a second call
// for the rest completes the text.
TEST_P(StringTest, EscapeStopsWhenRoomRunsOut) {
  // The fixed seed makes each run use the same inputs.
  std::mt19937 rng(5);
  // The explicit length 9 covers the single-byte part. Picking bytes one at a time from the three
  // of U+2028 yields broken sequences as well as whole ones.
  const std::string alphabet = std::string("ab\"\\\t\x01<>&", 9) + "\xe2\x80\xa8";
  for (bool html : {false, true}) {
    for (int trial = 0; trial < 200; trial++) {
      std::string in;
      int len = static_cast<int>(rng() % 80);
      for (int i = 0; i < len; i++) in += alphabet[rng() % alphabet.size()];
      std::string full = Full(html, in);
      // Room starts at 0 and grows by a random 1 to 7 bytes, so the cut falls at varying places
      // within an escape.
      for (int64_t room = 0; room <= static_cast<int64_t>(full.size()); room += 1 + rng() % 7) {
        std::string part;
        int64_t r = Escape(html, in, room, 0, &part);
        if (r >= 0) {
          EXPECT_EQ(part, full);
          continue;
        }
        // The complement keeps "nothing consumed" apart from a success on empty input: 0 consumed
        // is returned as -1, and 3 consumed as -4.
        int64_t consumed = ~r;
        ASSERT_LE(consumed, static_cast<int64_t>(in.size()));
        // Escaping the consumed prefix alone must give the same bytes, which shows that no escape
        // was cut in half and that the count matches the output.
        std::string head = Full(html, in.substr(0, static_cast<size_t>(consumed)));
        EXPECT_EQ(part, head);
        std::string rest = Full(html, in.substr(static_cast<size_t>(consumed)));
        EXPECT_EQ(part + rest, full);
        EXPECT_GT(static_cast<int64_t>(full.size()), room);
        // The next piece of output did not fit.
        size_t next_in = consumed + 1;
        if (html && in.compare(static_cast<size_t>(consumed), 3, "\xe2\x80\xa8") == 0) next_in += 2;
        std::string more = Full(html, in.substr(0, next_in));
        EXPECT_GT(static_cast<int64_t>(more.size()), room) << ::testing::PrintToString(in);
      }
    }
  }
}

TEST_P(StringTest, UnquoteTable) {
  struct Case {
    std::string in;
    uint64_t flags;
    int64_t ret;  // the decoded length, or minus a code
    std::string out;
    int64_t ep;
  } cases[] = {
      {"\\ud83d\\ude00", 0, 4, "\xf0\x9f\x98\x80", -1},
      {"\\ud800", 0, Err(ERR_INVALID_UNICODE), "", 2},
      {"\\ud800", F_UNICODE_REPLACE, 3, "\xef\xbf\xbd", -1},
      {"\\ud800abc", F_UNICODE_REPLACE, 6, "\xef\xbf\xbd" "abc", -1},
      {"\\ud800\\u0041", F_UNICODE_REPLACE, 4, "\xef\xbf\xbd" "A", -1},
      {"\\ud800\\u0041", 0, Err(ERR_INVALID_UNICODE), "", 2},
      {"\\ude00", 0, Err(ERR_INVALID_UNICODE), "", 2},
      {"\\ude00", F_UNICODE_REPLACE, 3, "\xef\xbf\xbd", -1},
      {"\\ud800\\ud800\\udc00", F_UNICODE_REPLACE, 7, "\xef\xbf\xbd\xf0\x90\x80\x80", -1},
      {"\\x", 0, Err(ERR_INVALID_ESCAPE), "", 1},
      {"abc\\", 0, Err(ERR_EOF), "", 4},
      {"\\u12G4", 0, Err(ERR_INVALID_CHAR), "", 4},
      {"\\u12", 0, Err(ERR_EOF), "", 4},
      {"\\\"\\/\\\\\\b\\f\\n\\r\\t", 0, 8, "\"/\\\b\f\n\r\t", -1},
      {"\\u00e9\\u20AC\\u0000", 0, 6, std::string("\xc3\xa9\xe2\x82\xac\x00", 6), -1},
      {"plain \x01 text", 0, 12, "plain \x01 text", -1},
      {std::string(70, 'z') + "\\n", 0, 71, std::string(70, 'z') + "\n", -1},
      // Double mode: the content of a string nested inside another string.
      {"\\\\n", F_DOUBLE_UNQUOTE, 1, "\n", -1},
      {"\\n", F_DOUBLE_UNQUOTE, 1, "\n", -1},
      {"a\\\\\\\"b", F_DOUBLE_UNQUOTE, 3, "a\"b", -1},
      {"\\\\\\\\", F_DOUBLE_UNQUOTE, 1, "\\", -1},
      {"\\\\\\x", F_DOUBLE_UNQUOTE, Err(ERR_INVALID_CHAR), "", 3},
      {"\\\\", F_DOUBLE_UNQUOTE, Err(ERR_EOF), "", 2},
      {"\\\\ud83d\\\\ude00", F_DOUBLE_UNQUOTE, 4, "\xf0\x9f\x98\x80", -1},
      {"\\\\ud800", F_DOUBLE_UNQUOTE, Err(ERR_EOF), "", 7},
      {"\\\\ud800", F_DOUBLE_UNQUOTE | F_UNICODE_REPLACE, 3, "\xef\xbf\xbd", -1},
  };
  for (const Case& c : cases) {
    std::string out;
    int64_t ep;
    int64_t r = Unq(c.in, c.flags, &out, &ep);
    EXPECT_EQ(r, c.ret) << ::testing::PrintToString(c.in);
    // A success is judged by its output and a failure by its offset; the other column is unused.
    if (r >= 0) {
      EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
    } else {
      EXPECT_EQ(ep, c.ep) << ::testing::PrintToString(c.in);
    }
  }
}

// Every code point written as an escape decodes to its UTF-8 form.
TEST_P(StringTest, UnquoteEveryEscapedCodePoint) {
  // Tests each code point below 0x10000 and every 97th above.
  for (uint32_t cp = 0; cp < 0x110000; cp += (cp < 0x10000 ? 1 : 97)) {
    // Surrogates are halves of a pair and have no UTF-8 form of their own.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    char esc[16];
    std::string want;
    if (cp < 0x10000) {
      std::snprintf(esc, sizeof esc, "\\u%04x", cp);
    } else {
      // The 20 bits left after subtracting 0x10000 are split in two: for U+1F600 v is 0xf600, the
      // high half 0xd800 + 0x3d = 0xd83d and the low half 0xdc00 + 0x200 = 0xde00.
      uint32_t v = cp - 0x10000;
      std::snprintf(esc, sizeof esc, "\\u%04X\\u%04X", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
    }
    if (cp < 0x80) {
      // The count constructor keeps the NUL byte of code point 0, so the expected length is 1.
      want = std::string(1, static_cast<char>(cp));
    } else if (cp < 0x800) {
      want = {static_cast<char>(0xc0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3f))};
    } else if (cp < 0x10000) {
      // For U+20AC the three parts are 0xe2, 0x82 and 0xac.
      want = {static_cast<char>(0xe0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
              static_cast<char>(0x80 | (cp & 0x3f))};
    } else {
      want = {static_cast<char>(0xf0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
    }
    std::string out;
    int64_t ep;
    // ASSERT ends the test at the first mismatch instead of reporting many thousands.
    ASSERT_EQ(Unq(esc, 0, &out, &ep), static_cast<int64_t>(want.size())) << esc;
    ASSERT_EQ(out, want) << esc;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, StringTest, ::testing::ValuesIn(testing::AllSets()),
                         testing::SetName);

}  // namespace
}  // namespace brisa::internal::native
