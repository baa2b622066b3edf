// How the typed decoder's routines are built: records nested past the inlining depth get
// routines of their own (code grows with the nesting, not with the number of paths), and a
// build does not hold up decodes of types built already.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/api/decoder.h"
#include "lib/brisa/internal/decoder/jitdec/compiler.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/rtype/record.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {
namespace {

// Level k holds two values of level k - 1: inlined all the way, its code doubles per level.
struct N0 {
  int64_t V = 0;
};
RTYPE_RECORD(N0, RTYPE_FIELD(V, R"(json:"v")"));
struct P0 {
  int64_t V = 0;
};
RTYPE_RECORD(P0, RTYPE_FIELD(V, R"(json:"v")"));
#define LEVEL(N, K, J)                                                                     \
  struct N##K {                                                                            \
    N##J A;                                                                                \
    N##J B;                                                                                \
    int64_t V = 0;                                                                         \
  };                                                                                       \
  RTYPE_RECORD(N##K, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(B, R"(json:"b")"),         \
               RTYPE_FIELD(V, R"(json:"v")"))
LEVEL(N, 1, 0);
LEVEL(N, 2, 1);
LEVEL(N, 3, 2);
LEVEL(N, 4, 3);
LEVEL(N, 5, 4);
LEVEL(N, 6, 5);
LEVEL(N, 7, 6);
LEVEL(N, 8, 7);
// For the ahead-of-use builds: types no other test decodes.
LEVEL(P, 1, 0);
LEVEL(P, 2, 1);
LEVEL(P, 3, 2);
LEVEL(P, 4, 3);
LEVEL(P, 5, 4);
LEVEL(P, 6, 5);
LEVEL(P, 7, 6);
#undef LEVEL

size_t instructions(const rtype::Type* t, int maxInline = option::DefaultMaxInlineDepth) {
  option::CompileOptions o = option::DefaultCompileOptions();
  o.MaxInlineDepth = maxInline;
  auto c = _Compiler(o).Compile(t);
  EXPECT_TRUE(c.ok()) << t->str;
  return c.ok() ? (*c)->program.size() : 0;
}

// A document of level k with every value set to k at its level.
std::string doc(int k) {
  if (k == 0) return R"({"v":0})";
  const std::string inner = doc(k - 1);
  return R"({"a":)" + inner + R"(,"b":)" + inner + R"(,"v":)" + std::to_string(k) + "}";
}

TEST(JitdecInline, CodeStopsGrowingPastTheInlineDepth) {
  const rtype::Type* levels[] = {
      rtype::TypeOf<N1>(), rtype::TypeOf<N2>(), rtype::TypeOf<N3>(), rtype::TypeOf<N4>(),
      rtype::TypeOf<N5>(), rtype::TypeOf<N6>(), rtype::TypeOf<N7>(), rtype::TypeOf<N8>(),
  };
  // Inlined up to level 3 below the top, then one routine per record type: every routine's
  // program has the size of a three-level one, and the routines of all levels together grow
  // by one such program per level.
  const size_t three = instructions(levels[2]);
  for (size_t k = 3; k < 8; k++) EXPECT_EQ(instructions(levels[k]), three) << k + 1;
  EXPECT_LT(instructions(levels[1]), three);
  // A deeper inlining budget inlines more.
  EXPECT_GT(instructions(levels[5], 5), three);
  EXPECT_EQ(instructions(levels[7], 1), instructions(levels[0], 1));

  // The recursions reach the same values as the non-generating decoder.
  const std::string text = doc(8);
  N8 gen, ref;
  int64_t genPos = 0, refPos = 0;
  base::Error err;
  ASSERT_TRUE(Decode(text, &genPos, 0, rtype::TypeOf<N8>(), &gen, &err));
  ASSERT_FALSE(err) << err.Message();
  const std::string_view view(text);
  ASSERT_FALSE(optdec::Decode(&view, &refPos, 0, rtype::TypeOf<N8>(), &ref));
  EXPECT_EQ(genPos, refPos);
  EXPECT_EQ(*ConfigStd().Marshal(gen), *ConfigStd().Marshal(ref));
  EXPECT_EQ(gen.B.A.B.A.B.A.V, 2);
  // A mismatch deep inside, found by a nested routine, is reported as the interpreter does.
  std::string bad = text;
  bad.replace(bad.find(R"({"v":0})"), 7, R"({"v":"x"})");
  N8 gen2, ref2;
  genPos = refPos = 0;
  ASSERT_TRUE(Decode(bad, &genPos, 0, rtype::TypeOf<N8>(), &gen2, &err));
  const std::string_view badView(bad);
  EXPECT_EQ(err.Message(),
            optdec::Decode(&badView, &refPos, 0, rtype::TypeOf<N8>(), &ref2).Message());
  EXPECT_EQ(genPos, refPos);
}

// The front end's Pretouch builds the routine of a type and, for one more round, those of the
// records its routine calls past the inlining depth; decoding them then builds nothing.
// With BRISA_USE_OPTDEC the front end prepares the non-generating decoder and builds no routine.
TEST(JitdecInline, FrontEndPretouchBuildsAhead) {
  ASSERT_FALSE(Built(rtype::TypeOf<P7>()));
  ASSERT_FALSE(Built(rtype::TypeOf<P4>()));
  ASSERT_FALSE(api::Pretouch(rtype::TypeOf<P7>()));
  if (envs::UseOptDec()) {
    EXPECT_FALSE(Built(rtype::TypeOf<P7>()));
    EXPECT_FALSE(Built(rtype::TypeOf<P4>()));
    return;
  }
  EXPECT_TRUE(Built(rtype::TypeOf<P7>()));
  EXPECT_TRUE(Built(rtype::TypeOf<P4>()));  // called by P7's routine, built in round 1
  EXPECT_FALSE(Built(rtype::TypeOf<P1>()));  // called by P4's, past the rounds
  EXPECT_FALSE(Built(rtype::TypeOf<P3>()));  // inlined into P7's routine
  // More rounds reach further: P6 calls P3, whose routine calls P0.
  ASSERT_FALSE(Built(rtype::TypeOf<P0>()));
  ASSERT_FALSE(api::Pretouch(rtype::TypeOf<P6>(),
                             {[](option::CompileOptions& o) { o.RecursiveDepth = 2; }}));
  EXPECT_TRUE(Built(rtype::TypeOf<P3>()));
  EXPECT_TRUE(Built(rtype::TypeOf<P0>()));
}

// Held by the build of Slow until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
};
Gate gGate;

struct Slow {
  N2 X;
  std::string S;
};
RTYPE_RECORD(Slow, RTYPE_FIELD(X, R"(json:"x")"), RTYPE_FIELD(S, R"(json:"s")"));

void holdSlowBuild(const rtype::Type* t) {
  if (t != rtype::TypeOf<Slow>()) return;
  std::unique_lock lock(gGate.mu);
  gGate.entered = true;
  gGate.cv.notify_all();
  gGate.cv.wait(lock, [] { return gGate.released; });
}

TEST(JitdecInline, CachedDecodeDoesNotWaitForABuild) {
  ASSERT_TRUE(HasRoutine(rtype::TypeOf<N1>()));
  SetBuildHookForTesting(&holdSlowBuild);
  std::thread builder([] { (void)HasRoutine(rtype::TypeOf<Slow>()); });
  {
    std::unique_lock lock(gGate.mu);
    ASSERT_TRUE(gGate.cv.wait_for(lock, std::chrono::seconds(60), [] { return gGate.entered; }));
  }
  // While Slow is being built, a decode of the built N1 finishes.
  std::atomic<bool> decoded{false};
  std::thread decoder([&] {
    N1 v;
    int64_t pos = 0;
    base::Error err;
    const std::string text = doc(1);
    Decode(text, &pos, 0, rtype::TypeOf<N1>(), &v, &err);
    decoded = !err && v.V == 1;
    std::lock_guard lock(gGate.mu);
    gGate.cv.notify_all();
  });
  bool finished = false;
  {
    std::unique_lock lock(gGate.mu);
    finished = gGate.cv.wait_for(lock, std::chrono::seconds(60), [&] { return decoded.load(); });
    gGate.released = true;
    gGate.cv.notify_all();
  }
  decoder.join();
  builder.join();
  SetBuildHookForTesting(nullptr);
  EXPECT_TRUE(finished) << "the decode waited for the build of another type";
  EXPECT_TRUE(HasRoutine(rtype::TypeOf<Slow>()));
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
