// The generic value decoder: the state machine's transitions, error codes and positions,
// the number and string options, and the conformance corpus against nlohmann-json's trees.
#include "lib/brisa/internal/decoder/generic/generic.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/brisa/internal/testing/corpus.h"

namespace brisa::internal::decoder::generic {
namespace {

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

// The destination starts with a stale value, so a decode that fails without clearing it is
// noticed.
rtype::Any Decode(std::string_view text, uint64_t opts = 0, Outcome* out = nullptr) {
  rtype::Any v(std::string("stale"));
  Outcome o = DecodeValue(text, 0, opts, &v);
  if (out != nullptr) *out = o;
  return v;
}

// The position is the end of the value on success and the place of the fault otherwise. "[1,
// ]" fails at 8, the bracket that finds an element still due, while "[     ]" is a valid empty
// list ending at 7. In the last row the value ends at 28 and the two blanks after it stay unread.
TEST(GenericDecoder, ErrorsAndPositions) {
  struct Case {
    std::string text;
    int64_t pos;
    uint64_t code;
  } cases[] = {
      {"1 2", 1, 0},
      {"", 0, 1},
      {"   ", 3, 1},
      {std::string("[\0]", 3), 2, 1},
      {"[1,]", 3, 2},
      {"{\"a\":1,}", 7, 2},
      {"{,}", 1, 2},
      {"]", 0, 2},
      {"{\"a\" 1}", 5, 2},
      {"[1 2]", 3, 2},
      {"[1,     ]", 8, 2},
      {"[     ]", 7, 0},
      {"[\"\\q\"]", 1, 3},
      {"[tru]", 4, 2},
      {"{\"a\":[1,{\"b\":null}],\"c\":\"x\"}  ", 28, 0},
  };
  for (const Case& c : cases) {
    Outcome o{};
    rtype::Any v = Decode(c.text, 0, &o);
    EXPECT_EQ(o.code, c.code) << c.text;
    EXPECT_EQ(o.pos, c.pos) << c.text;
    if (c.code != 0) {
      EXPECT_TRUE(v.IsNil()) << c.text << ": the destination is cleared";
    }
  }
}

// Capacities are checked as well as contents, since closing a list trims it to its size.
TEST(GenericDecoder, ListsMapsAndStrings) {
  rtype::Any empty = Decode("[]");
  ASSERT_NE(empty.As<AnySlice>(), nullptr);
  EXPECT_EQ(empty.As<AnySlice>()->size(), 0u);
  EXPECT_EQ(empty.As<AnySlice>()->capacity(), 0u);  // an empty list keeps no room
  rtype::Any one = Decode("[1]");
  EXPECT_EQ(one.As<AnySlice>()->capacity(), 1u);
  rtype::Any nested = Decode("[[],[[]],[1]]");
  // Growing by doubling passes through room for 4 elements, so 3 shows that the closing bracket
  // gave the spare one back.
  EXPECT_EQ(nested.As<AnySlice>()->capacity(), 3u);  // a closed list keeps exactly its elements
  EXPECT_EQ((*nested.As<AnySlice>())[0].As<AnySlice>()->capacity(), 0u);
  std::string seventeen = "[0";
  for (int i = 1; i < 17; i++) seventeen += "," + std::to_string(i);
  // Seventeen elements are one more than 16, so doubling would leave room for 32 without the trim.
  rtype::Any grown = Decode(seventeen + "]");
  EXPECT_EQ(grown.As<AnySlice>()->size(), 17u);
  EXPECT_EQ(grown.As<AnySlice>()->capacity(), grown.As<AnySlice>()->size());

  // Covers a repeated key whose second value has another type, an escape inside a key (the raw
  // string passes it on undecoded, and it becomes kA), an empty text and an escaped quote.
  rtype::Any obj = Decode(R"({"a":1,"a":[true,false,null],"k\u0041":"","q":"\""})");
  const AnyMap* m = obj.As<AnyMap>();
  ASSERT_NE(m, nullptr);
  const AnySlice* a = m->at("a").As<AnySlice>();
  ASSERT_NE(a, nullptr);  // the later of two equal keys
  EXPECT_TRUE(*(*a)[0].As<bool>());
  EXPECT_FALSE(*(*a)[1].As<bool>());
  EXPECT_TRUE((*a)[2].IsNil());
  EXPECT_EQ(*m->at("kA").As<std::string>(), "");
  EXPECT_EQ(*m->at("q").As<std::string>(), "\"");
  EXPECT_EQ(Decode("{}").As<AnyMap>()->size(), 0u);
}

// Without options an integer becomes a double. With both number options set the source text wins,
// and OptionUseInt64 leaves 1.5 a double because it applies to integers alone.
TEST(GenericDecoder, NumberAndStringOptions) {
  EXPECT_EQ(*Decode("12").As<double>(), 12.0);
  EXPECT_EQ(*Decode("12", OptionUseInt64).As<int64_t>(), 12);
  EXPECT_EQ(std::string(*Decode("12", OptionUseNumber).As<rt::JsonNumber>()), "12");
  EXPECT_EQ(std::string(*Decode("12", OptionUseNumber | OptionUseInt64).As<rt::JsonNumber>()), "12");
  EXPECT_EQ(*Decode("1.5", OptionUseInt64).As<double>(), 1.5);

  // A surrogate without its partner becomes U+FFFD by default and the x after it is kept; with
  // OptionUseUnicodeErrors the same text fails with code 4.
  EXPECT_EQ(*Decode(R"("\ud800x")").As<std::string>(), "\xEF\xBF\xBDx");
  Outcome o{};
  Decode(R"(  "\ud800x")", OptionUseUnicodeErrors, &o);
  EXPECT_EQ(o.code, 4u);
  // The failure is placed at the opening quote, after the two blanks, not at the escape.
  EXPECT_EQ(o.pos, 2);

  std::string text = R"(["abc"])";
  rtype::Any v = Decode(text);
  // Changing the source after the decode would show through if the result still pointed into it.
  text[2] = 'X';
  EXPECT_EQ(*(*v.As<AnySlice>())[0].As<std::string>(), "abc");  // texts are copies
}

// A depth of 1000 is accepted and the 1001st opening bracket is refused with code 7. The position
// is 1001, not 1000, because the bracket has already been stepped over.
TEST(GenericDecoder, NestingIsBounded) {
  const std::string ok = std::string(1000, '[') + std::string(1000, ']');
  Outcome o{};
  rtype::Any v = Decode(ok, 0, &o);
  EXPECT_EQ(o.code, 0u);
  const std::string deep = std::string(4096, '[') + std::string(4096, ']');
  Decode(deep, 0, &o);
  EXPECT_EQ(o.code, 7u);
  EXPECT_EQ(o.pos, 1001);
  // The same limit through objects, where each level also reads a key and a colon before the next
  // one opens.
  const std::string keys = [] {
    std::string s;
    for (int i = 0; i < 1500; i++) s += "{\"a\":";
    return s + "1" + std::string(1500, '}');
  }();
  Decode(keys, 0, &o);
  EXPECT_EQ(o.code, 7u);
}

// Names starting with y must decode to the tree that nlohmann-json builds, and those starting with
// n must be refused. Files with another first letter are still decoded, but nothing is asserted
// about their outcome.
TEST(GenericDecoder, Corpus) {
  int yes = 0, no = 0;
  const bool found = testing::ForEachCase(BRISA_CORPUS_DIR, [&](const std::string& name,
                                                                const std::string& text) {
    rtype::Any v;
    Outcome o = DecodeValue(text, 0, OptionValidateString, &v);
    // DecodeValue stops after one value, so a document counts as accepted only if nothing but
    // blanks follows it.
    const bool ok = o.code == 0 && testing::OnlyBlanksFrom(text, o.pos);
    if (name[0] == 'y') {
      yes++;
      // A failed assertion returns from the callback here, which skips the tree comparison for a
      // document that did not decode.
      ASSERT_TRUE(ok) << name << " code " << o.code << " at " << o.pos;
      EXPECT_TRUE(testing::SameTree(v, nlohmann::json::parse(text))) << name;
    } else if (name[0] == 'n') {
      no++;
      EXPECT_FALSE(ok) << name;
    }
  });
  if (!found) GTEST_SKIP() << "corpus not exported: " << BRISA_CORPUS_DIR;
  // Guards against a corpus that is found but nearly empty, which would otherwise pass without
  // testing much.
  EXPECT_GT(yes, 90);
  EXPECT_GT(no, 180);
}

}  // namespace
}  // namespace brisa::internal::decoder::generic
