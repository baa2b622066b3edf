/*
 * Pins the exact output of the masking functions for fixed inputs. Table rows go through the kind
 * lookup, while hand-built rules go straight to the custom entry point, so offsets, negative
 * counts and separators are tested apart from the built-in table. Further tests separate values
 * holding multi-byte characters, where lengths count characters, from values where the byte length
 * must survive. The last test captures stderr to check the format of a logged error.
 */
#include "lib/sensitive_finder_engine/masker/masker.h"

#include <gtest/gtest.h>

#include "lib/sensitive_finder_engine/utils/utils.h"

namespace sensitive_finder_engine::masker {
namespace {

struct KindCase {
  const char* kind;
  std::string in;
  std::string want;
};

TEST(Masker, TablePerKind) {
  // Many rows sit on the boundary where length equals the kept characters: "unknown" keeps 2 + 2,
  // so six characters give "ab**ef" but four give "****".
  const KindCase cases[] = {
      {"id_card", "110101199003074514", "1****************4"},
      {"bank_account_number", "6222020200112233", "6222************"},
      {"exit_entry_permit", "C12345678", "C1*****78"},
      {"chinese_passport", "E12345678", "E1*****78"},
      {"officer_certificate", "AB123456", "AB****56"},
      {"foreign_passport", "X1234567", "X1****67"},
      {"id", "abcdef", "ab**ef"},
      {"addr", "Beijing Road 1", "Beijin********"},
      {"unknown", "abcdef", "ab**ef"},
      {"no_such_kind", "abcdef", "ab**ef"},    // a kind the table lacks: the rule of "unknown"
      {"no_such_kind", "abc", "***"},          // 3 < 2 + 2: masked whole
      // A value no longer than the kept characters is masked whole: kept parts would show it all.
      {"no_such_kind", "abcd", "****"},
      {"unknown", "1234", "****"},
      {"bank_account_number", "1234", "****"},
      {"bank_account_number", "12345", "1234*"},
      {"id_card", "12", "**"},
      {"id_card", "123", "1*3"},
      {"email_address", "a", "*"},
      {"card", "12", "**"},
      {"mobile_phone_number", "+86 12", "******"},
      {"card_bin", "123456", "123456"},        // with NotMaskLeast: unchanged, as shorter ones
      {"card_bin", "12345", "12345"},          // shorter than six: unchanged
      {"card_bin", "1234567", "123456*"},
      {"cvc", "123", "***"},
      {"password", "s3cr3t!", "*******"},
      {"telephone_number", "01012345678", "010******78"},
      {"mobile_phone_number", "13812345678", "138******78"},
      {"mobile_phone_number", "+8613812345678", "+86138******78"},
      {"mobile_phone_number", "86 13812345678", "86 138******78"},
      {"mobile_phone_number", "(+86)13812345678", "(+86)138******78"},
      {"mobile_phone_number", "123", "1**"},
      {"mobile_phone_number", "1234", "****"},
      {"email_address", "ab@c.com", "a*@*****"},  // the first character and the "@" stay
      {"name", "abc defg", "a** d***"},
      {"name", "abcdefghi", "a***efghi"},
      {"name", "a  b", "*  *"},                  // each one-letter part is masked whole
      {"card", "6222020200112233", "************2233"},
      {"card", "123456", "****56"},
  };
  for (const KindCase& c : cases) {
    // A failed EXPECT does not stop the loop, so one run reports every bad row; the streamed kind
    // and input tell which row it was.
    EXPECT_EQ(MaskDataWithKind(c.in, c.kind), c.want) << c.kind << " " << c.in;
  }
}

TEST(Masker, EmptyStaysEmptyForEveryKind) {
  for (const auto& [kind, rule] : SensitiveMarkPosition()) {
    EXPECT_EQ(MaskDataWithKind("", kind), "") << kind;
  }
  // Adding or removing a kind has to change this count too.
  EXPECT_EQ(SensitiveMarkPosition().size(), 17u);
}

TEST(Masker, CharacterPath) {
  // Multi-byte characters are counted as characters.
  EXPECT_EQ(MaskDataWithKind("é@abcd", "email_address"), "é@****");
  EXPECT_EQ(MaskDataWithKind("张三丰李四", "name"), "张***四");
  // Four characters equal the 2 + 2 kept, so all are masked; counting the 12 bytes instead would
  // leave some visible.
  EXPECT_EQ(MaskDataWithKind("中文名字", "unknown"), "****");
  EXPECT_EQ(MaskDataWithKind("中文名字X", "unknown"), "中文*字X");
  // An invalid byte among multi-byte characters is one character and comes back as U+FFFD.
  EXPECT_EQ(MaskDataWithKind("\xff" "中文名字", "unknown"), "\xEF\xBF\xBD中*名字");
}

// Without valid multi-byte characters, each input byte yields one output byte, even an invalid
// one, which would grow to three bytes as U+FFFD.
TEST(Masker, BytePathKeepsLength) {
  for (const auto& [kind, rule] : SensitiveMarkPosition()) {
    for (std::string in : {"a", "ab@cd", "0123456789", "\xff\xfe\xfd\xfc\xfb", "x y z w"}) {
      EXPECT_EQ(MaskDataWithKind(in, kind).size(), in.size()) << kind << " " << in;
    }
  }
}

TEST(Masker, CustomRules) {
  MaskPosition p;
  p.Start = 1;
  p.End = 1;
  p.StartOffset = 1;
  p.EndOffset = -1;
  // Offsets are added to the counts: 1 + 1 = 2 at the start, 1 - 1 = 0 at the end.
  EXPECT_EQ(GetStartAndEnd("abcdef", p), (std::pair<int64_t, int64_t>{2, 0}));
  EXPECT_EQ(MaskDataCustom("abcdef", p), "ab****");
  // Negative counts keep nothing on their side instead of reading outside the value.
  MaskPosition negative;
  negative.Start = -5;
  negative.End = -3;
  EXPECT_EQ(MaskDataCustom("abcdef", negative), "******");
  EXPECT_EQ(MaskDataCustom("中文", negative), "**");
  // The callback's pair replaces -5 and -3 and is clamped as well: -1 counts as 0, and 2 keeps
  // "ef".
  negative.DynamicPosition = [](std::string_view) { return std::pair<int64_t, int64_t>{-1, 2}; };
  EXPECT_EQ(MaskDataCustom("abcdef", negative), "****ef");
  MaskPosition split;
  split.Start = 1;
  split.SplitChar = "--";
  // The parts are "abc", "de", an empty one and "f". The empty part adds nothing, so both
  // separators remain, and "f" is no longer than its one kept character, so it is masked whole.
  EXPECT_EQ(MaskDataCustom("abc--de----f", split), "a**--d*----*");
}

TEST(Masker, RepeatHelpers) {
  EXPECT_EQ(StringRepeatWithUnrepeatedChar("a@b.c", "#", {"@", "."}), "#@#.#");
  std::string b = "x";
  StringRepeatWithUnrepeatedCharRune(U"中@文", "*", {"@"}, 0, 3, b);
  // The existing "x" shows that the helper appends and does not overwrite.
  EXPECT_EQ(b, "x*@*");
}

TEST(Masker, LogsErrorfLine) {
  testing::internal::CaptureStderr();
  utils::LogsErrorf("parse chinese rule failed: %v", base::New("missing )"));
  std::string line = testing::internal::GetCapturedStderr();
  // "2006/01/02 15:04:05 " then the text.
  ASSERT_GE(line.size(), 20u);
  // The timestamp varies, so its 20 characters (10 + 1 + 8 + 1) are skipped; the ASSERT before it
  // ends the test on a shorter line, where substr would throw.
  EXPECT_EQ(line.substr(20), "Error sensitive_finder_engine parse chinese rule failed: missing )\n");
}

}  // namespace
}  // namespace sensitive_finder_engine::masker
