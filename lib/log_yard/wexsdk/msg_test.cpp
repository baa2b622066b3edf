// The messages' encoding byte for byte, their sizes, and the decoder's faults and bounds.
#include "lib/log_yard/wexsdk/msg.h"

#include <gtest/gtest.h>

#include "lib/base/io.h"

namespace log_yard::wexsdk {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::shared_ptr<Msg> record(std::string payload, Tags tags = {}) {
  auto m = std::make_shared<Msg>();
  m->Payload = std::move(payload);
  m->Tags = std::move(tags);
  return m;
}

TEST(MsgEncoding, ExamplesByteForByte) {
  struct Case {
    const char* name;
    std::shared_ptr<Msg> msg;
    std::string want;
  };
  std::string key = "_taskName";
  std::vector<Case> cases = {
      {"empty", record(""), ""},
      {"abc", record("abc"), "\x0A\x03" "abc"},
      {"empty tag", record("", {{"", ""}}), bytes({0x12, 0x04, 0x0A, 0x00, 0x12, 0x00})},
      {"task tag", record("abc", {{key, "x"}}),
       "\x0A\x03" "abc" "\x12\x0E\x0A\x09" + key + "\x12\x01" "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.msg->Size(), static_cast<int64_t>(c.want.size())) << c.name;
    EXPECT_EQ(c.msg->Marshal(), c.want) << c.name;
  }
  EXPECT_EQ(cases[3].msg->Size(), 21);
}

TEST(MsgEncoding, BatchFramesEachRecord) {
  MsgBatch empty;
  EXPECT_EQ(empty.Marshal(), "");
  MsgBatch one;
  one.Msgs.push_back(record(""));
  EXPECT_EQ(one.Marshal(), bytes({0x0A, 0x00}));
  MsgBatch abc;
  abc.Msgs.push_back(record("abc"));
  EXPECT_EQ(abc.Marshal(), "\x0A\x05\x0A\x03" "abc");
  MsgBatch tagged;
  tagged.Msgs.push_back(record("abc", {{"_taskName", "x"}}));
  std::string out = tagged.Marshal();
  ASSERT_EQ(out.size(), 23u);
  EXPECT_EQ(tagged.Size(), 23);
  EXPECT_EQ(out.substr(0, 2), bytes({0x0A, 0x15}));
}

TEST(MsgEncoding, LengthPrefixesAndVarintSizes) {
  EXPECT_EQ(record(std::string(127, 'a'))->Marshal().substr(0, 2), bytes({0x0A, 0x7F}));
  EXPECT_EQ(record(std::string(128, 'a'))->Marshal().substr(0, 3), bytes({0x0A, 0x80, 0x01}));
  struct {
    uint64_t v;
    int size;
  } sizes[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {~0ull, 10}};
  for (auto s : sizes) {
    EXPECT_EQ(sovMsg(s.v), s.size) << s.v;
    uint8_t buf[10];
    EXPECT_EQ(encodeVarintMsg(buf, 0, s.v), static_cast<size_t>(s.size)) << s.v;
  }
}

TEST(MsgDecoding, RoundTripWithManyTags) {
  MsgBatch b;
  b.Msgs.push_back(record(std::string(300, 'z'), {{"a", "1"}, {"bb", ""}, {"", "v"}}));
  b.Msgs.push_back(record(""));
  MsgBatch got;
  ASSERT_FALSE(got.Unmarshal(b.Marshal()));
  ASSERT_EQ(got.Msgs.size(), 2u);
  EXPECT_EQ(got.Msgs[0]->Payload, b.Msgs[0]->Payload);
  EXPECT_EQ(got.Msgs[0]->Tags, b.Msgs[0]->Tags);
  EXPECT_TRUE(got.Msgs[1]->Payload.empty());
  // Decoding adds to what the batch holds.
  ASSERT_FALSE(got.Unmarshal(b.Marshal()));
  EXPECT_EQ(got.Msgs.size(), 4u);
}

TEST(MsgDecoding, EntriesWithMissingParts) {
  Msg m;
  ASSERT_FALSE(m.Unmarshal(bytes({0x12, 0x03, 0x0A, 0x01, 'k'})));
  EXPECT_EQ(m.Tags, (Tags{{"k", ""}}));
  Msg n;
  ASSERT_FALSE(n.Unmarshal(bytes({0x12, 0x00})));
  EXPECT_EQ(n.Tags, (Tags{{"", ""}}));
  Msg later;  // a later entry with the same key replaces the value
  ASSERT_FALSE(later.Unmarshal(bytes({0x12, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, '1', 0x12, 0x06,
                                      0x0A, 0x01, 'k', 0x12, 0x01, '2'})));
  EXPECT_EQ(later.Tags, (Tags{{"k", "2"}}));
}

TEST(MsgDecoding, UnknownFieldsAreSkipped) {
  struct Case {
    const char* name;
    std::string field;
  };
  Case cases[] = {
      {"varint", bytes({0x18, 0x96, 0x01})},
      {"fixed64", bytes({0x19, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"bytes", bytes({0x1A, 0x02, 'h', 'i'})},
      {"group", bytes({0x1B, 0x08, 0x01, 0x13, 0x10, 0x02, 0x14, 0x1C})},
      {"fixed32", bytes({0x1D, 1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    Msg m;
    EXPECT_FALSE(m.Unmarshal(c.field + "\x0A\x01q")) << c.name;
    EXPECT_EQ(m.Payload, "q") << c.name;
    MsgBatch b;
    EXPECT_FALSE(b.Unmarshal(c.field)) << c.name;
  }
}

TEST(MsgDecoding, Faults) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  Case cases[] = {
      {"payload as varint", bytes({0x08, 0x01}), "proto: wrong wireType = 0 for field Msg"},
      {"tags as fixed32", bytes({0x15, 0, 0, 0, 0}), "proto: wrong wireType = 5 for field Tags"},
      {"wire type 6", bytes({0x1E}), "proto: illegal wireType 6"},
      {"end group", bytes({0x0C}), "proto: Msg: wiretype end group for non-group"},
      {"field 0", bytes({0x02, 0x00}), "proto: Msg: illegal tag 0 (wire type 2)"},
      {"eleven-byte varint",
       bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "proto: integer overflow"},
      {"negative length", bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "proto: negative length found during unmarshaling"},
      {"payload cut", bytes({0x0A, 0x03, 'a', 'b'}), "unexpected EOF"},
      {"key cut", bytes({0x0A, 0x00, 0x80}), "unexpected EOF"},
      {"unknown fixed64 cut", bytes({0x19, 1, 2}), "unexpected EOF"},
      {"group never closed", bytes({0x1B, 0x08, 0x01}), "unexpected EOF"},
      // An entry's key may not reach past the entry into the next field.
      {"entry key past entry", bytes({0x12, 0x02, 0x0A, 0x05, 0x0A, 0x03, 'a', 'b', 'c'}),
       "unexpected EOF"},
      {"entry key as varint", bytes({0x12, 0x02, 0x08, 0x01}),
       "proto: wrong wireType = 0 for field Tags"},
      {"entry unknown past entry", bytes({0x12, 0x02, 0x1A, 0x03, 'a', 'b', 'c'}),
       "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Msg m;
    base::Error err = m.Unmarshal(c.in);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
  MsgBatch b;
  EXPECT_EQ(b.Unmarshal(bytes({0x08, 0x00})).Message(), "proto: wrong wireType = 0 for field Msgs");
  EXPECT_EQ(b.Unmarshal(bytes({0x0C})).Message(), "proto: MsgBatch: wiretype end group for non-group");
  // A record's own error comes back unchanged.
  EXPECT_EQ(b.Unmarshal(bytes({0x0A, 0x02, 0x08, 0x01})).Message(),
            "proto: wrong wireType = 0 for field Msg");
}

TEST(MsgDecoding, EveryCutOfAValidInputFailsCleanly) {
  MsgBatch b;
  b.Msgs.push_back(record("payload", {{"k", "v"}, {"_taskName", "t"}}));
  std::string full = b.Marshal();
  for (size_t n = 1; n < full.size(); ++n) {
    MsgBatch got;
    EXPECT_TRUE(base::Is(got.Unmarshal(full.substr(0, n)), base::ErrUnexpectedEOF)) << n;
  }
}

TEST(MsgDecoding, DeepGroupsCostNoStack) {
  // A million nested start-group keys: the skip walks them without recursion.
  std::string deep(1 << 20, '\x1B');
  Msg m;
  EXPECT_TRUE(base::Is(m.Unmarshal(deep), base::ErrUnexpectedEOF));
  std::string closed = std::string(1000, '\x1B') + std::string(1000, '\x1C');
  EXPECT_FALSE(m.Unmarshal(closed));
}

// proto3 string fields must be UTF-8: bad bytes of tag keys and values become U+FFFD, each
// one; valid text (U+FFFD itself included) stays as it is.
TEST(MsgTags, MadeValidUTF8) {
  Tags tags{{"service", "zelm.\xff\xfe" "agent.\xc3"},
            {"k\x80", "v"},
            {"ok", "\xc3\xa9t\xc3\xa9 \xef\xbf\xbd"},
            {"surrogate", "\xed\xa0\x80"}};
  MakeTagsValidUTF8(&tags);
  EXPECT_EQ(tags.at("service"), "zelm.\xef\xbf\xbd\xef\xbf\xbd" "agent.\xef\xbf\xbd");
  EXPECT_EQ(tags.at("k\xef\xbf\xbd"), "v");
  EXPECT_EQ(tags.count("k\x80"), 0u);
  EXPECT_EQ(tags.at("ok"), "\xc3\xa9t\xc3\xa9 \xef\xbf\xbd");
  EXPECT_EQ(tags.at("surrogate"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(tags.size(), 4u);
}

// Keys that mend to the same text, or to a valid key's text, are all kept: the valid key keeps
// its name, the mended ones are numbered in the order of their original bytes.
TEST(MsgTags, KeysThatMendAlikeAreAllKept) {
  Tags tags{{"k\x81", "two"}, {"k\x80", "one"}, {"k\xef\xbf\xbd", "valid"}, {"k\xef\xbf\xbd#2", "taken"}};
  MakeTagsValidUTF8(&tags);
  EXPECT_EQ(tags, (Tags{{"k\xef\xbf\xbd", "valid"},
                        {"k\xef\xbf\xbd#2", "taken"},
                        {"k\xef\xbf\xbd#3", "one"},
                        {"k\xef\xbf\xbd#4", "two"}}));
}

// The numbering passes over names that are taken, wherever they sit among the numbers.
TEST(MsgTags, NumbersSkipTakenNames) {
  Tags tags{{"k\x80", "one"}, {"k\x81", "two"}, {"k\x82", "three"}, {"k\xef\xbf\xbd", "valid"},
            {"k\xef\xbf\xbd#3", "taken"}, {"x\xff", "other"}};
  MakeTagsValidUTF8(&tags);
  EXPECT_EQ(tags, (Tags{{"k\xef\xbf\xbd", "valid"},
                        {"k\xef\xbf\xbd#2", "one"},
                        {"k\xef\xbf\xbd#3", "taken"},
                        {"k\xef\xbf\xbd#4", "two"},
                        {"k\xef\xbf\xbd#5", "three"},
                        {"x\xef\xbf\xbd", "other"}}));
}

}  // namespace
}  // namespace log_yard::wexsdk
