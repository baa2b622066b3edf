// The back-end switch: Marshal runs generated routines unless BRISA_ENCODER_USE_VM is set at
// start, and a routine's helpers may throw through it to the caller.
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/brisa/internal/encoder/x86/encode.h"
#include "lib/rtype/record.h"

namespace x86_backend {

using namespace brisa::internal::encoder;

struct Fresh {
  int64_t N = 0;
  std::string S;
};
RTYPE_RECORD(Fresh, RTYPE_FIELD(N, R"(json:"n")"), RTYPE_FIELD(S, R"(json:"s")"));

struct Fresh2 {
  int64_t N = 0;
};
RTYPE_RECORD(Fresh2, RTYPE_FIELD(N, R"(json:"n")"));

struct Throws {
  base::Result<std::string> MarshalJSON() const { throw std::runtime_error("hook threw"); }
};
RTYPE_RECORD(Throws);

struct HasThrows {
  int64_t A = 0;
  Throws T;
};
RTYPE_RECORD(HasThrows, RTYPE_FIELD(A, ""), RTYPE_FIELD(T, ""));

TEST(X86Backend, MarshalRunsTheGeneratedRoutineByDefault) {
  ASSERT_EQ(std::getenv("BRISA_ENCODER_USE_VM"), nullptr);
  EXPECT_FALSE(UsingVM());
  Fresh v{7, "a\"b"};
  EXPECT_EQ(*brisa::Marshal(v), R"({"n":7,"s":"a\"b"})");
  EXPECT_NE(GetProgram(rtype::TypeOf<Fresh>(), false, Backend::X86), nullptr);
  EXPECT_EQ(GetProgram(rtype::TypeOf<Fresh>(), false, Backend::VM), nullptr);
}

// The child re-runs this binary with the switch set: the interpreter is selected and caches
// its programs, none of the generated kind.
TEST(X86Backend, TheEnvironmentSwitchSelectsTheInterpreter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("BRISA_ENCODER_USE_VM", "1", 1);
  EXPECT_EXIT(
      {
        Fresh2 v{3};
        bool ok = UsingVM() && *brisa::Marshal(v) == R"({"n":3})" &&
                  GetProgram(rtype::TypeOf<Fresh2>(), false, Backend::VM) != nullptr &&
                  GetProgram(rtype::TypeOf<Fresh2>(), false, Backend::X86) == nullptr;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("BRISA_ENCODER_USE_VM");
}

// With BRISA_SYNC_GC set at start every instruction that runs to its end prints a trace line;
// the last one names is_nil as its successor.
TEST(X86Backend, TheTraceSwitchPrintsOneLinePerInstruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("BRISA_SYNC_GC", "1", 1);
  EXPECT_EXIT(
      {
        bool b = true;
        std::exit(*brisa::Marshal(b) == "true" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "0  Intrs  4 bool next:  30 is_nil\n");
  unsetenv("BRISA_SYNC_GC");
}

TEST(X86Backend, AnExceptionFromAMarshalerPassesThroughTheRoutine) {
  HasThrows v;
  EXPECT_THROW((void)brisa::Marshal(v), std::runtime_error);
  // The encoder is still usable afterwards.
  Fresh f{1, "x"};
  EXPECT_EQ(*brisa::Marshal(f), R"({"n":1,"s":"x"})");
}

struct Shared {
  std::vector<int64_t> L;
  std::map<std::string, double> M;
};
RTYPE_RECORD(Shared, RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(M, R"(json:"m")"));

// Threads that meet a type first at once build its routine once and all run it.
TEST(X86Backend, ConcurrentFirstUseBuildsOneRoutine) {
  Shared v{{1, -2, 3}, {{"a", 0.5}, {"b", 1e300}}};
  std::vector<std::string> out(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < out.size(); i++) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 50; k++) out[i] = *brisa::Marshal(v);
    });
  }
  for (auto& t : ts) t.join();
  for (const std::string& s : out) EXPECT_EQ(s, R"({"l":[1,-2,3],"m":{"a":0.5,"b":1e+300}})");
  EXPECT_NE(GetProgram(rtype::TypeOf<Shared>(), false, Backend::X86), nullptr);
}

// Four nested records: the compiler inlines three levels and leaves the fourth to run-time
// recursion.
struct PtLeaf {
  int64_t V = 0;
};
RTYPE_RECORD(PtLeaf, RTYPE_FIELD(V, R"(json:"v")"));
struct PtB {
  PtLeaf L;
};
RTYPE_RECORD(PtB, RTYPE_FIELD(L, R"(json:"l")"));
struct PtA {
  PtB B;
};
RTYPE_RECORD(PtA, RTYPE_FIELD(B, R"(json:"b")"));
struct PtTop {
  PtA A;
};
RTYPE_RECORD(PtTop, RTYPE_FIELD(A, R"(json:"a")"));

struct PtOther {
  std::string S;
};
RTYPE_RECORD(PtOther, RTYPE_FIELD(S, R"(json:"s")"));

// Pre-compilation loads the routine before the first encode, reports the record left to
// recursion, and does nothing for a type already built.
TEST(X86Backend, PretouchBuildsTheRoutineAheadOfTheFirstEncode) {
  brisa::option::CompileOptions o;
  const rtype::Type* top = rtype::TypeOf<PtTop>();
  ASSERT_FALSE(x86::HasRoutine(top, false));
  auto rec = x86::pretouchTypeX86(top, o, 0);
  ASSERT_TRUE(rec.ok());
  EXPECT_TRUE(x86::HasRoutine(top, false));
  EXPECT_FALSE(x86::HasRoutine(top, true));
  EXPECT_EQ(GetProgram(top, false, Backend::VM), nullptr);
  ASSERT_EQ(rec->size(), 1u);
  EXPECT_EQ(rec->begin()->first, rtype::TypeOf<PtLeaf>());
  // The caller pre-compiles what was left, in turn.
  auto leaf = x86::pretouchTypeX86(rec->begin()->first, o, rec->begin()->second);
  ASSERT_TRUE(leaf.ok());
  EXPECT_TRUE(leaf->empty());
  EXPECT_TRUE(x86::HasRoutine(rtype::TypeOf<PtLeaf>(), rec->begin()->second == 1));
  auto again = x86::pretouchTypeX86(top, o, 0);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  // The addressable form is a cache entry of its own.
  ASSERT_TRUE(x86::pretouchTypeX86(top, o, 1).ok());
  EXPECT_TRUE(x86::HasRoutine(top, true));

  PtTop v;
  v.A.B.L.V = 5;
  EXPECT_EQ(*brisa::Marshal(v), R"({"a":{"b":{"l":{"v":5}}}})");

  // The back-end choice: with the generated routines selected, pretouchType builds one.
  ASSERT_FALSE(UsingVM());
  ASSERT_TRUE(pretouchType(rtype::TypeOf<PtOther>(), o, 0).ok());
  EXPECT_TRUE(x86::HasRoutine(rtype::TypeOf<PtOther>(), false));
  EXPECT_EQ(GetProgram(rtype::TypeOf<PtOther>(), false, Backend::VM), nullptr);
}

}  // namespace x86_backend
