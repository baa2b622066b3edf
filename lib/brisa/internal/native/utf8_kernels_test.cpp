// The UTF-8 validators against their tables and an independent decoder, once per set. The
// byte-level cases are made here, since the conformance corpus keeps only text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::native {
namespace {

using testing::Exact;
using namespace types;

// An independent check: decode the code point and test its range and shortest form.
int64_t ReferenceFirstInvalid(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    int len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return static_cast<int64_t>(i);
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; k++) {
      uint8_t b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xc0) != 0x80) return static_cast<int64_t>(i);
      cp = (cp << 6) | (b & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return static_cast<int64_t>(i);
    i += len;
  }
  return -1;
}

class Utf8KernelTest : public testing::KernelSetTest {
 protected:
  int64_t Fast(const std::string& s) const {
    Exact t(s);
    TextRef r = t.ref();
    return k().validate_utf8_fast(&r);
  }
  int64_t Expected(const std::string& s) const {
    int64_t i = ReferenceFirstInvalid(s);
    return i < 0 ? 0 : ~i;
  }
};

TEST_P(Utf8KernelTest, FastTable) {
  struct Case {
    std::string bytes;
    int64_t want;
  } cases[] = {
      {"\xed\xa0\x80", ~0},          // a surrogate
      {"\xf4\x90\x80\x80", ~0},      // above U+10FFFF
      {"\xef\xbf\xbd", 0},           // U+FFFD
      {"\xe0\x80\x80", ~0},          // overlong
      {"\xc0\x80", ~0},
      {"\xc1\xbf", ~0},
      {"\xf0\x8f\xbf\xbf", ~0},
      {"\xf0\x90\x80\x80", 0},
      {"\xf4\x8f\xbf\xbf", 0},
      {"\xf5\x80\x80\x80", ~0},
      {"\xe2\x82", ~0},              // cut off
      {"ab\x80", ~2},
      {"\xc2\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", 0},
      {std::string(40, 'a') + "\xc3\x28", ~40},
      {std::string(100, 'a') + "\xe2\x82\xac", 0},
      {std::string(100, 'a') + "\xff" + std::string(10, 'b'), ~100},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Fast(c.bytes), c.want) << ::testing::PrintToString(c.bytes);
}

// Every two-byte text after an ASCII run, and every lead byte of three and four bytes with
// every second byte and boundary values for the rest, agree with the reference decoder. One
// exactly sized buffer per length is filled in place.
TEST_P(Utf8KernelTest, FastAgreesWithReferenceDecoder) {
  auto check = [&](std::string s) {
    Exact t(s);
    TextRef r = t.ref();
    return k().validate_utf8_fast(&r) == Expected(s);
  };
  std::string two(37, 'x');
  Exact buf2(two);
  char* p2 = const_cast<char*>(buf2.data());
  TextRef r2 = buf2.ref();
  for (int a = 0; a < 256; a++) {
    for (int b = 0; b < 256; b++) {
      two[35] = p2[35] = static_cast<char>(a);
      two[36] = p2[36] = static_cast<char>(b);
      ASSERT_EQ(k().validate_utf8_fast(&r2), Expected(two)) << a << " " << b;
    }
  }
  const int edges[] = {0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0};
  std::string four(5, 'y');
  Exact buf4(four);
  char* p4 = const_cast<char*>(buf4.data());
  TextRef r4 = buf4.ref();
  for (int a = 0xc0; a < 256; a++) {
    for (int b = 0; b < 256; b++) {
      for (int c : edges) {
        for (int d : edges) {
          four[0] = p4[0] = static_cast<char>(a);
          four[1] = p4[1] = static_cast<char>(b);
          four[2] = p4[2] = static_cast<char>(c);
          four[3] = p4[3] = static_cast<char>(d);
          ASSERT_EQ(k().validate_utf8_fast(&r4), Expected(four)) << a << " " << b << " " << c << " " << d;
        }
      }
    }
  }
  EXPECT_TRUE(check("\xf0\x9f\x98"));  // cut off at the end of the text
}

TEST_P(Utf8KernelTest, ValidateRecordsEveryInvalidByte) {
  struct Case {
    std::string bytes;
    int64_t from;
    std::vector<int64_t> want;
  } cases[] = {
      {"a\xff" "b", 0, {1}},
      {"\xe2\x82", 0, {0, 1}},
      {"\xff\xfe ok \xed\xa0\x80", 0, {0, 1, 6, 7, 8}},
      {"\xff\xfe", 1, {1}},
      {"valid \xe2\x82\xac", 0, {}},
  };
  for (const Case& c : cases) {
    Exact t(c.bytes);
    TextRef r = t.ref();
    StateMachine* m = NewStateMachine();
    m->Sp = 0;
    int64_t p = c.from;
    EXPECT_EQ(k().validate_utf8(&r, &p, m), 0);
    EXPECT_EQ(p, t.size());
    EXPECT_EQ(std::vector<int64_t>(m->Vt, m->Vt + m->Sp), c.want) << ::testing::PrintToString(c.bytes);
    FreeStateMachine(m);
  }
}

TEST_P(Utf8KernelTest, ValidateStopsWhenTheListIsFull) {
  std::string s = "ok" + std::string(5000, '\xff');
  Exact t(s);
  TextRef r = t.ref();
  StateMachine* m = NewStateMachine();
  m->Sp = 0;
  int64_t p = 0;
  EXPECT_EQ(k().validate_utf8(&r, &p, m), -1);
  EXPECT_EQ(m->Sp, MAX_RECURSE);
  EXPECT_EQ(p, 2 + MAX_RECURSE);
  EXPECT_EQ(m->Vt[0], 2);
  EXPECT_EQ(m->Vt[MAX_RECURSE - 1], 2 + MAX_RECURSE - 1);
  m->Sp = 0;
  EXPECT_EQ(k().validate_utf8(&r, &p, m), 0);
  EXPECT_EQ(m->Sp, 5000 - MAX_RECURSE);
  FreeStateMachine(m);
}

INSTANTIATE_TEST_SUITE_P(Sets, Utf8KernelTest, ::testing::ValuesIn(testing::AllSets()),
                         testing::SetName);

}  // namespace
}  // namespace brisa::internal::native
