// The generated generic value decoder against the interpreted one: the same texts must give the
// same trees, the same error codes and the same positions, over the conformance corpus, seeded
// random documents and their mutations; deep input on a worker stack; the codec's untyped path
// against the non-generating decoder.
#include "lib/brisa/internal/decoder/jitdec/generic_decode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/thread.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/generic_testing.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/brisa/internal/testing/corpus.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {
namespace {

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

using testing_generic::SameAny;

// One stack record per test thread, as the codec's pool would give.
struct Generated {
  std::unique_ptr<_Stack> st = newStack();
  ~Generated() { freeStack(std::move(st)); }
  generic::Outcome run(std::string_view text, uint64_t opts, rtype::Any* dst, int64_t pos = 0) {
    return DecodeValue(text, pos, opts, dst, st.get());
  }
};

const uint64_t kOptionSets[] = {0, OptionUseInt64, OptionUseNumber, OptionUseUnicodeErrors,
                                OptionValidateString, OptionUseInt64 | OptionUseNumber};

// The generated routine and the interpreter on one text: equal outcomes and trees; the
// generated destination starts with a stale value, which must not show through.
::testing::AssertionResult Same(Generated& g, std::string_view text, uint64_t opts,
                                int64_t pos = 0) {
  rtype::Any want(std::string("stale"));
  rtype::Any got(AnyMap{{"stale", rtype::Any(1.0)}});
  const generic::Outcome w = generic::DecodeValue(text, pos, opts, &want);
  const generic::Outcome o = g.run(text, opts, &got, pos);
  if (w.code != o.code || w.pos != o.pos) {
    return ::testing::AssertionFailure() << "options " << opts << ": interpreter code " << w.code
                                         << " at " << w.pos << ", generated code " << o.code
                                         << " at " << o.pos;
  }
  if (!SameAny(want, got)) return ::testing::AssertionFailure() << "options " << opts << ": trees differ";
  return ::testing::AssertionSuccess();
}

TEST(GenericJit, RoutineIsBuilt) { ASSERT_NE(ValueDecoderFn(), nullptr); }

TEST(GenericJit, TransitionsErrorsAndPositions) {
  Generated g;
  const std::string cases[] = {
      "1 2", "", "   ", std::string("[\0]", 3), std::string("\0", 1), "[1,]", "{\"a\":1,}", "{,}", "]",
      "}", ":", ",", "{\"a\" 1}", "[1 2]", "[1,     ]", "[     ]", "[\"\\q\"]", "[tru]", "[nul]",
      "{\"a\":[1,{\"b\":null}],\"c\":\"x\"}  ", "{\"a\":1,\"a\":[true,false,null],\"k\\u0041\":\"\"}",
      "{\"\\u00e9\\n\":\"\\\"\"}", "{\"a\"}", "{\"a\":}", "{1:2}", "{\"a\":1 \"b\":2}", "[[[]],[{}],{}]",
      "\"\\ud800x\"", "[\"\\ud800\"]", "{\"\\ud800\":1}", "{\"a\" \"\\q\"}", "[1] \"\\q\"", "[1e999]",
      "[-]", "[01]", "[1.]", "18446744073709551616", "-9223372036854775809", "[-0, 0.0e0, 1E+2]",
      "9223372036854775807", "\"\t\x01\"", "[\"\xff\"]", "    \t\r\n5", "{\"a\":{\"b\":{}}}}",
      "[{\"a\":[]},[],[[]]]", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", "[\"a\" : 1]",
      "{\"a\":1:2}", "[,1]", "[1,,2]", "true false", "nulll", "{\"a\":tru}",
  };
  for (const std::string& c : cases) {
    for (uint64_t opts : kOptionSets) EXPECT_TRUE(Same(g, c, opts)) << c;
  }
  // A start inside the text, and one past its end.
  EXPECT_TRUE(Same(g, "[1, {\"a\": 2}]", 0, 4));
  EXPECT_TRUE(Same(g, "[1]", 0, 3));
  EXPECT_TRUE(Same(g, "[1]", 0, 7));
}

TEST(GenericJit, ValuesAndSharedSlots) {
  Generated g;
  rtype::Any v;
  ASSERT_EQ(g.run("[]", 0, &v).code, 0u);
  EXPECT_EQ(v.As<AnySlice>()->capacity(), 0u);  // an empty list keeps no room
  ASSERT_EQ(g.run("[[],[[]],[1]]", 0, &v).code, 0u);
  EXPECT_EQ(v.As<AnySlice>()->capacity(), 3u);  // lists keep exactly their elements
  EXPECT_EQ((*v.As<AnySlice>())[0].As<AnySlice>()->capacity(), 0u);
  EXPECT_EQ((*(*v.As<AnySlice>())[1].As<AnySlice>())[0].As<AnySlice>()->capacity(), 0u);
  EXPECT_EQ((*v.As<AnySlice>())[2].As<AnySlice>()->capacity(), 1u);
  ASSERT_EQ(g.run("[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]", 0, &v).code, 0u);
  EXPECT_EQ(v.As<AnySlice>()->size(), 17u);
  EXPECT_EQ(v.As<AnySlice>()->capacity(), 17u);
  ASSERT_EQ(g.run("{}", 0, &v).code, 0u);
  EXPECT_EQ(v.As<AnyMap>()->size(), 0u);
  // Empty lists, maps and texts take no storage of their own: they read as the one shared zero.
  ASSERT_EQ(g.run(R"([[],{},[],{},"",""])", 0, &v).code, 0u);
  const AnySlice& empties = *std::as_const(v).As<AnySlice>();
  EXPECT_EQ(empties[0].data(), empties[2].data());
  EXPECT_EQ(empties[1].data(), empties[3].data());
  EXPECT_EQ(empties[4].data(), empties[5].data());
  EXPECT_EQ(*empties[4].As<std::string>(), "");
  // Lists nested in maps nested in lists: each element lands in its own list.
  ASSERT_EQ(g.run(R"([[1,{"a":[2,[3,4],5],"b":[]},6],[7]])", OptionUseInt64, &v).code, 0u);
  const AnySlice& outer = *v.As<AnySlice>();
  ASSERT_EQ(outer.size(), 2u);
  const AnySlice& first = *outer[0].As<AnySlice>();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(*first[0].As<int64_t>(), 1);
  EXPECT_EQ(*first[2].As<int64_t>(), 6);
  const AnySlice& a = *first[1].As<AnyMap>()->at("a").As<AnySlice>();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(*(*a[1].As<AnySlice>())[1].As<int64_t>(), 4);
  EXPECT_EQ(*a[2].As<int64_t>(), 5);
  EXPECT_EQ(first[1].As<AnyMap>()->at("b").As<AnySlice>()->size(), 0u);
  EXPECT_EQ(*(*outer[1].As<AnySlice>())[0].As<int64_t>(), 7);
  ASSERT_EQ(g.run(R"({"a":[1,2],"a":null,"\u0041":"\"","n":12})", OptionUseInt64, &v).code, 0u);
  const AnyMap& m = *v.As<AnyMap>();
  EXPECT_TRUE(m.at("a").IsNil());  // the later of two equal keys, null included
  EXPECT_EQ(*m.at("A").As<std::string>(), "\"");
  EXPECT_EQ(*m.at("n").As<int64_t>(), 12);
  ASSERT_EQ(g.run("12", OptionUseNumber | OptionUseInt64, &v).code, 0u);
  EXPECT_EQ(std::string(*v.As<rt::JsonNumber>()), "12");
  std::string text = R"(["abc"])";
  ASSERT_EQ(g.run(text, 0, &v).code, 0u);
  text[2] = 'X';
  EXPECT_EQ(*(*v.As<AnySlice>())[0].As<std::string>(), "abc");  // texts are copies
  // After an error the destination is null, whatever it held.
  generic::Outcome o = g.run(R"({"a":[1,2,{"b":)", 0, &v);
  EXPECT_EQ(o.code, 1u);
  EXPECT_TRUE(v.IsNil());
  // The lists a failed decode left open do not reach the next one.
  ASSERT_EQ(g.run("[[1,[2,", 0, &v).code, 1u);
  ASSERT_EQ(g.run("[[8],9]", OptionUseInt64, &v).code, 0u);
  ASSERT_EQ(v.As<AnySlice>()->size(), 2u);
  EXPECT_EQ(v.As<AnySlice>()->front().As<AnySlice>()->size(), 1u);
  EXPECT_EQ(*v.As<AnySlice>()->back().As<int64_t>(), 9);
}

// Every corpus case under every option set; y_ cases decode (with ValidateString, n_ cases are
// rejected) as the interpreter says.
TEST(GenericJit, CorpusEqualsInterpreter) {
  Generated g;
  int yes = 0, no = 0;
  const bool found = testing::ForEachCase(BRISA_CORPUS_DIR, [&](const std::string& name,
                                                                const std::string& text) {
    for (uint64_t opts : kOptionSets) EXPECT_TRUE(Same(g, text, opts)) << name;
    rtype::Any v;
    const generic::Outcome o = g.run(text, OptionValidateString, &v);
    const bool whole = o.code == 0 && testing::OnlyBlanksFrom(text, o.pos);
    yes += name[0] == 'y';
    no += name[0] == 'n';
    if (name[0] == 'y') {
      EXPECT_TRUE(whole && testing::SameTree(v, nlohmann::json::parse(text))) << name;
    } else if (name[0] == 'n') {
      EXPECT_FALSE(whole) << name << ": accepted";
    }
  });
  if (!found) GTEST_SKIP() << "corpus not exported: " << BRISA_CORPUS_DIR;
  EXPECT_GT(yes, 90);
  EXPECT_GT(no, 180);
}

// A random document of every kind of value, up to depth levels deep.
void randomValue(std::mt19937_64& r, int depth, std::string* out) {
  static const char* const scalars[] = {"null", "true", "false", "0", "-12", "3.25e-2", "1e308",
                                        "123456789012345678901234567890", "\"\"", "\"abc\"",
                                        "\"\\u00e9\\ud83d\\ude00\\n\"", "\"\\ud800\"", "-0.0"};
  const int kind = depth <= 0 ? 0 : static_cast<int>(r() % 4);
  auto blank = [&] {
    static const char* const blanks[] = {"", " ", "\n\t", "      "};
    *out += blanks[r() % 4];
  };
  blank();
  if (kind <= 1) {
    *out += scalars[r() % std::size(scalars)];
  } else if (kind == 2) {
    *out += '[';
    const int n = static_cast<int>(r() % 20);
    for (int i = 0; i < n; i++) {
      if (i) *out += ',';
      randomValue(r, depth - 1, out);
    }
    *out += ']';
  } else {
    *out += '{';
    const int n = static_cast<int>(r() % 6);
    for (int i = 0; i < n; i++) {
      if (i) *out += ',';
      blank();
      *out += "\"k" + std::to_string(r() % 4) + (r() % 5 == 0 ? "\\t" : "") + "\"";
      blank();
      *out += ':';
      randomValue(r, depth - 1, out);
    }
    *out += '}';
  }
  blank();
}

TEST(GenericJit, SeededDocumentsAndMutations) {
  Generated g;
  std::mt19937_64 r(20261228);
  static const char bytes[] = "[]{}:,\"\\ 0-1eE.tnfu\x00\x1f\xff";
  for (int doc = 0; doc < 600; doc++) {
    std::string text;
    randomValue(r, 1 + doc % 6, &text);
    for (uint64_t opts : kOptionSets) ASSERT_TRUE(Same(g, text, opts)) << text;
    for (int m = 0; m < 8 && !text.empty(); m++) {
      std::string mutated = text;
      const size_t at = r() % mutated.size();
      switch (r() % 3) {
        case 0: mutated[at] = bytes[r() % (sizeof bytes - 1)]; break;
        case 1: mutated.erase(at, 1 + r() % 3); break;
        default: mutated.resize(at); break;
      }
      ASSERT_TRUE(Same(g, mutated, kOptionSets[r() % std::size(kOptionSets)])) << mutated;
    }
  }
}

::testing::AssertionResult SameAsOptdec(std::string_view text, uint64_t opts);

std::string repeat(const std::string& unit, int n) {
  std::string s;
  s.reserve(unit.size() * n);
  while (n-- > 0) s += unit;
  return s;
}

// inner inside depth levels of open ... close.
std::string genericNested(int depth, const std::string& open, const std::string& inner,
                          const std::string& close) {
  return repeat(open, depth) + inner + repeat(close, depth);
}

// Deep input on the 512 KiB stack of a worker: the routine keeps no frames per level, and the
// nesting limit keeps the destruction of what it built within the stack.
TEST(GenericJit, DeepInputOnAWorkerStack) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a worker stack under TSan is mostly its thread state";
#endif
  base::Thread t;
  ASSERT_FALSE(t.Start(
      [] {
        Generated g;
        const std::string docs[] = {genericNested(1000, "[", "1", "]"),
                                    genericNested(1001, "[", "", "]"),
                                    genericNested(4096, "[", "", "]"),
                                    genericNested(4095, "[", "", "]"),
                                    genericNested(2047, "{\"a\":[", "", "]}"),
                                    genericNested(100000, "[", "1", "]"),
                                    genericNested(50000, "{\"a\":", "1", "}"),
                                    genericNested(3000, "[{\"a\":", "", "}]")};
        for (const std::string& d : docs) EXPECT_TRUE(Same(g, d, 0)) << d.substr(0, 20);
        rtype::Any v;
        generic::Outcome o = g.run(docs[2], 0, &v);  // 4096 levels
        EXPECT_EQ(o.code, native::types::ERR_RECURSE_EXCEED_MAX);
        EXPECT_EQ(o.pos, 1001);
        EXPECT_TRUE(v.IsNil());
        // Through the codec: what the non-generating decoder gives (its own limits).
        for (const std::string& d : docs) EXPECT_TRUE(SameAsOptdec(d, 0)) << d.substr(0, 20);
      },
      base::ThreadOptions{"generic-deep", base::kWorkerStackSize}));
  t.Join();
}

// The codec's untyped path (the generated routine, the non-generating decoder's report on
// malformed text) against the non-generating decoder: the same error text, end position and
// tree.
::testing::AssertionResult SameAsOptdec(std::string_view text, uint64_t opts) {
  rtype::Any got, want;
  int64_t gotPos = 0, wantPos = 0;
  base::Error gotErr;
  const bool served = DecodeAny(text, &gotPos, opts, &got, &gotErr);
  base::Error wantErr = optdec::Decode(&text, &wantPos, opts, rtype::TypeOf<rtype::Any>(), &want);
  if (envs::UseFastMap()) {
    // The switch leaves untyped values to the non-generating decoder's fast builder (run above,
    // on the caller's stack): the routine serves none, so there is nothing to compare.
    if (served) return ::testing::AssertionFailure() << "served under BRISA_USE_FASTMAP=1";
    return ::testing::AssertionSuccess();
  }
  if (!served) return ::testing::AssertionFailure() << "not served";
  if (gotErr.Message() != wantErr.Message() || gotPos != wantPos) {
    return ::testing::AssertionFailure() << "options " << opts << ": \"" << gotErr.Message()
                                         << "\" at " << gotPos << " against \"" << wantErr.Message()
                                         << "\" at " << wantPos;
  }
  // The non-generating decoder sizes lists exactly: contents only.
  if (!wantErr && !SameAny(got, want, false)) return ::testing::AssertionFailure() << "trees differ";
  return ::testing::AssertionSuccess();
}

TEST(GenericJit, CodecPathEqualsNonGeneratingDecoder) {
  const uint64_t sets[] = {0, OptionUseInt64, OptionUseNumber, OptionUseUnicodeErrors};
  const bool found = testing::ForEachCase(BRISA_CORPUS_DIR, [&](const std::string& name,
                                                                const std::string& text) {
    for (uint64_t opts : sets) EXPECT_TRUE(SameAsOptdec(text, opts)) << name;
  });
  std::mt19937_64 r(7);
  for (int doc = 0; doc < 200; doc++) {
    std::string text;
    randomValue(r, 1 + doc % 5, &text);
    for (uint64_t opts : sets) EXPECT_TRUE(SameAsOptdec(text, opts)) << text;
  }
  if (!found) GTEST_SKIP() << "corpus not exported: " << BRISA_CORPUS_DIR;
}

// Many threads share the routine and the stack pool through the codec.
TEST(GenericJit, ConcurrentDecodesAgree) {
  std::mt19937_64 r(11);
  std::string doc;
  randomValue(r, 5, &doc);
  rtype::Any want;
  ASSERT_EQ(generic::DecodeValue(doc, 0, 0, &want).code, 0u);
  if (envs::UseFastMap()) {
    // The switch has the codec build untyped values with the non-generating fast builder, in
    // which a null repeating a key leaves the earlier value: its own tree is the one to agree
    // with.
    const std::string_view view(doc);
    int64_t pos = 0;
    ASSERT_FALSE(optdec::Decode(&view, &pos, 0, rtype::TypeOf<rtype::Any>(), &want));
  }
  // The generated decoder grows lists as the interpreter does; the non-generating one (what
  // BRISA_USE_OPTDEC and BRISA_USE_FASTMAP select for the codec) sizes them its own way: the
  // same values.
  const bool caps = !envs::UseOptDec() && !envs::UseFastMap();
  std::vector<base::Thread> threads(4);
  std::atomic<int> wrong{0};
  for (base::Thread& t : threads) {
    ASSERT_FALSE(t.Start([&] {
      for (int i = 0; i < 50; i++) {
        rtype::Any v;
        if (brisa::Unmarshal(doc, &v) || !SameAny(v, want, caps)) wrong++;
        if (!brisa::Unmarshal("[1, {\"a\": tru}]", &v)) wrong++;
      }
    }));
  }
  for (base::Thread& t : threads) t.Join();
  EXPECT_EQ(wrong.load(), 0);
}

// An untyped value holding a pointer decodes into what it points at: not the routine's job.
TEST(GenericJit, PointerTargetsAreLeftToTheInterpreter) {
  rtype::Any holder(std::make_shared<int64_t>(3));
  int64_t pos = 0;
  base::Error err;
  EXPECT_FALSE(DecodeAny("7", &pos, 0, &holder, &err));
  EXPECT_EQ(pos, 0);
  ASSERT_FALSE(brisa::Unmarshal("7", &holder));
  EXPECT_EQ(**holder.As<std::shared_ptr<int64_t>>(), 7);
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
