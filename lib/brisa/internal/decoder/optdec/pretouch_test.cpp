// Pretouch of the non-generating decoder: the compile options and the rounds over the types
// left to compilation on first use.
#include <gtest/gtest.h>

#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/record.h"

namespace pretouch_test {

// Top -> L1 -> L2 -> L3 -> L4: with the default inline depth, L3 is compiled on first use.
template <int N>
struct L4 {
  int64_t X = 0;
};
template <int N>
struct L3 {
  L4<N> D;
};
template <int N>
struct L2 {
  L3<N> D;
};
template <int N>
struct L1 {
  L2<N> D;
};
template <int N>
struct Top {
  L1<N> D;
};
RTYPE_RECORD(L4<1>, RTYPE_FIELD(X, ""));
RTYPE_RECORD(L3<1>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L2<1>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L1<1>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(Top<1>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L4<2>, RTYPE_FIELD(X, ""));
RTYPE_RECORD(L3<2>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L2<2>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L1<2>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(Top<2>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L4<3>, RTYPE_FIELD(X, ""));
RTYPE_RECORD(L3<3>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L2<3>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(L1<3>, RTYPE_FIELD(D, ""));
RTYPE_RECORD(Top<3>, RTYPE_FIELD(D, ""));

template <class T>
bool Compiled() {
  return rtype::TypeOf<T>()->cache[rtype::kSlotJsonDecoder].load() != nullptr;
}

}  // namespace pretouch_test

namespace brisa::internal::decoder::optdec {
namespace {

using namespace pretouch_test;

TEST(Pretouch, RoundsAndOptions) {
  // Defaults (inline depth 3, one more round): the deferred L3 is compiled too.
  ASSERT_FALSE(Pretouch(rtype::TypeOf<Top<1>>()));
  EXPECT_TRUE(Compiled<Top<1>>());
  EXPECT_TRUE(Compiled<L3<1>>());
  // No further round: only the type itself.
  auto noRounds = [](option::CompileOptions& o) { o.RecursiveDepth = 0; };
  ASSERT_FALSE(Pretouch(rtype::TypeOf<Top<2>>(), {noRounds}));
  EXPECT_TRUE(Compiled<Top<2>>());
  EXPECT_FALSE(Compiled<L3<2>>());
  EXPECT_FALSE(Compiled<L1<2>>());
  // Two rounds with inline depth 1: L1 is deferred in the first round and compiled in the
  // second, which defers L2 in turn, left for a third round that does not run.
  auto inlineOne = [](option::CompileOptions& o) { o.MaxInlineDepth = 1; };
  auto oneRound = [](option::CompileOptions& o) { o.RecursiveDepth = 1; };
  ASSERT_FALSE(Pretouch(rtype::TypeOf<Top<3>>(), {inlineOne, oneRound}));
  EXPECT_TRUE(Compiled<L1<3>>());
  EXPECT_FALSE(Compiled<L2<3>>());
  EXPECT_FALSE(Compiled<L3<3>>());
  // A type already compiled is not explored again.
  ASSERT_FALSE(Pretouch(rtype::TypeOf<Top<2>>()));
  EXPECT_FALSE(Compiled<L3<2>>());
}

}  // namespace
}  // namespace brisa::internal::decoder::optdec
