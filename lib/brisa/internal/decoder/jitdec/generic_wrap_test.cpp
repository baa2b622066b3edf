// The generated generic value decoder called from C++ through a wrapper of the codec's own
// assembler (the runtime-convention adapter with its stack check behind a System V entry stub):
// the same codes, positions and trees as the direct calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/generic_decode.h"
#include "lib/brisa/internal/decoder/jitdec/generic_testing.h"
#include "lib/brisa/internal/testing/corpus.h"
#include "lib/brisa/loader/wrap_goc.h"

namespace brisa::internal::decoder::jitdec {
namespace {

using native::types::TextRef;
using testing_generic::SameAny;
using Sig = uint64_t(const TextRef*, int64_t*, rtype::Any*, _Stack*, uint64_t);

// Each input goes through the direct and the wrapped function with its own target and position, so
// a difference can come only from the way the call is made.
TEST(WrapGoCTest, GenericValueDecoderEqualsDirectCalls) {
  const _GenericFn direct = ValueDecoderFn();
  ASSERT_NE(direct, nullptr);
  loader::GoFunc<Sig> wrapped;
  auto made = loader::WrapGoC({{"_decode_value", reinterpret_cast<uintptr_t>(direct), 64 * 1024}},
                              {{"_decode_value", nullptr, &wrapped}}, "jit", "jit/decode_value.c");
  ASSERT_TRUE(made.ok()) << made.err().Message();
  ASSERT_TRUE(wrapped);
  ASSERT_EQ(made->size(), 1u);
  // Sig takes four pointers and one option word, eight bytes each: 5 * 8 = 40; the result is not
  // counted.
  EXPECT_EQ((*made)[0].ArgsSize, 40u);

  std::unique_ptr<_Stack> st = newStack();
  int cases = 0;
  auto check = [&](const std::string& name, const std::string& text, uint64_t opts) {
    const TextRef s{text.data(), static_cast<int64_t>(text.size())};
    // Both targets start with the same non-empty value, so a call that leaves its target untouched
    // differs from one that writes it.
    rtype::Any a(std::string("stale")), b(std::string("stale"));
    int64_t pa = 0, pb = 0;
    // One stack record serves both calls in turn and every later case, so a failed decode must
    // leave it fit for the next call.
    const uint64_t ca = direct(&s, &pa, &a, st.get(), opts);
    const uint64_t cb = wrapped(&s, &pb, &b, st.get(), opts);
    EXPECT_EQ(ca, cb) << name;
    EXPECT_EQ(pa, pb) << name;
    EXPECT_TRUE(SameAny(a, b)) << name;
    cases++;
  };
  const bool found = testing::ForEachCase(BRISA_CORPUS_DIR, [&](const std::string& name,
                                                                const std::string& text) {
    if (name[0] == 'y') {
      check(name, text, 0);
      check(name, text, OptionUseNumber);
    }
  });
  const std::string errors[] = {"",       "[1,]",     "{\"a\" 1}", "[\"\\q\"]", "\"\\ud800\"",
                                "[tru]",  "[1e999]",  std::string(1200, '['), "{\"a\":1}}"};
  for (const std::string& e : errors) {
    // With nine texts under two option sets, this loop adds 18 cases, whether or not the corpus is
    // there.
    check(e, e, 0);
    check(e, e, OptionUseUnicodeErrors);
  }
  freeStack(std::move(st));
  // The skip comes after the error texts so that they are compared even without a corpus; the
  // count below could not be reached then.
  if (!found) GTEST_SKIP() << "corpus not exported: " << BRISA_CORPUS_DIR;
  EXPECT_GT(cases, 200);
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
