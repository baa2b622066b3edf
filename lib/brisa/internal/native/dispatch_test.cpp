// Kernel set selection, BRISA_MODE, the shared error texts and the state-machine pool.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/brisa/internal/cpu/cpu.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::native {
namespace {

using namespace types;

// Passes the flags in directly, so the results do not depend on the machine running the test.
TEST(CpuMode, ApplyMode) {
  const cpu::Flags both{true, true};
  for (const char* mode : {"", "auto"}) {
    base::Result<cpu::Flags> f = cpu::ApplyMode(both, mode);
    ASSERT_TRUE(f.ok()) << mode;
    EXPECT_TRUE(f->HasAVX2);
    EXPECT_TRUE(f->HasSSE);
  }
  for (const char* mode : {"noavx", "noavx2"}) {
    base::Result<cpu::Flags> f = cpu::ApplyMode(both, mode);
    ASSERT_TRUE(f.ok()) << mode;
    EXPECT_FALSE(f->HasAVX2);
    EXPECT_TRUE(f->HasSSE);
  }
  // Matching is exact: another case, a trailing space or the name of a kernel set is an error, and
  // the message repeats the word unchanged, trailing space included.
  for (const char* mode : {"NOAVX", "Auto", "avx2", "noavx ", "sse"}) {
    base::Result<cpu::Flags> f = cpu::ApplyMode(both, mode);
    ASSERT_FALSE(f.ok()) << mode;
    EXPECT_EQ(f.err().Message(), "invalid mode: '" + std::string(mode) +
                                     "', should be one of 'auto', 'noavx', 'noavx2'");
  }
  // Without AVX2 the accepted words all leave the SSE set.
  base::Result<cpu::Flags> f = cpu::ApplyMode({false, true}, "auto");
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->HasAVX2);
}

// The flags are given as {HasAVX2, HasSSE}. AVX2 wins when both are present, and having neither
// yields an error instead of a set.
TEST(Dispatch, Choose) {
  EXPECT_STREQ((*Choose({true, true}))->name, "avx2");
  EXPECT_STREQ((*Choose({false, true}))->name, "sse");
  base::Result<const Kernels*> none = Choose({false, false});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err().Message(),
            "Unsupported CPU, lacks of AVX2 or SSE CPUID Flag. maybe it's too old to run Brisa.");
}

// The chosen set of a fresh process (a death-test child re-runs this test alone) with BRISA_MODE
// set to `mode`: exit status 0 for the SSE set, 1 for the AVX2 set.
[[noreturn]] void ExitWithChosenSet(const char* mode) {
  // Must come before Table(), since the mode has to be in place when the set is chosen.
  setenv("BRISA_MODE", mode, 1);
  // _Exit skips exit handlers and static destructors, so nothing can replace the status that the
  // parent checks.
  std::_Exit(std::string(Table().name) == "sse" ? 0 : 1);
}

TEST(DispatchDeathTest, ModeSelectsTheSet) {
  // This style re-executes the test binary for each EXPECT_EXIT. A plain fork would inherit a set
  // already chosen in the parent, and the new mode would have no effect.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithChosenSet("noavx"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitWithChosenSet("noavx2"), ::testing::ExitedWithCode(0), "");
  // The expected status follows the host processor, so the test also holds on machines without
  // AVX2.
  int with_avx2 = cpu::Detect().HasAVX2 ? 1 : 0;
  EXPECT_EXIT(ExitWithChosenSet("auto"), ::testing::ExitedWithCode(with_avx2), "");
  EXPECT_EXIT(ExitWithChosenSet(""), ::testing::ExitedWithCode(with_avx2), "");
}

TEST(DispatchDeathTest, InvalidModeStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Status 2 differs from both values ExitWithChosenSet can return, which shows that the process
  // stopped while choosing. The text is matched against the child's stderr.
  EXPECT_EXIT(ExitWithChosenSet("NOAVX"), ::testing::ExitedWithCode(2),
              "panic: invalid mode: 'NOAVX', should be one of 'auto', 'noavx', 'noavx2'");
}

TEST(Dispatch, WrappersReachTheChosenSet) {
  char out[64];
  // The number writers return a byte count and add no terminator, so the string is built from that
  // count.
  EXPECT_EQ(std::string(out, static_cast<size_t>(F64toa(out, 0.25))), "0.25");
  EXPECT_EQ(std::string(out, static_cast<size_t>(F32toa(out, 0.5f))), "0.5");
  // In and out: the capacity of the buffer before the call, the bytes written after it. Quote
  // itself returns the input bytes consumed, here 2, while dn becomes 3 for the added backslash.
  int64_t dn = sizeof out;
  EXPECT_EQ(Quote("a\"", 2, out, &dn, 0), 2);
  EXPECT_EQ(std::string(out, static_cast<size_t>(dn)), "a\\\"");
  TextRef t = MakeTextRef("[1]");
  int64_t p = 0;
  StateMachine* m = NewStateMachine();
  EXPECT_EQ(ValidateOne(&t, &p, m, 0), 0);
  FreeStateMachine(m);
  EXPECT_EQ(ValidateUTF8Fast(&t), 0);
}

TEST(ParsingErrors, Texts) {
  EXPECT_EQ(ParsingError(0).Message(), "ok");
  EXPECT_EQ(ParsingError(ERR_EOF).Message(), "eof");
  EXPECT_EQ(ParsingError(ERR_INVALID_UTF8).Message(), "invalid UTF8");
  EXPECT_EQ(ParsingError(11).Message(), "unknown error 11");
  // A named code can lack a text of its own and then falls back to its number, as 11 does above.
  // Message() gives the bare text and Error() puts the prefix before it.
  EXPECT_EQ(ParsingError(ERR_NOT_FOUND).Message(), "unknown error 33");
  EXPECT_EQ(ParsingError(ERR_INVALID_CHAR).Error(), "json: error when parsing input: invalid char");
  EXPECT_EQ(ParsingError(ERR_RECURSE_EXCEED_MAX).Message(), "recursion exceeded max depth");
}

// A record that comes back from the pool (with another caller's stack in it) gives the same
// results as a fresh one.
TEST(StateMachinePool, ReusedRecordsBehaveAsNew) {
  // Valid, but nested 3000 deep, so that validating it leaves many used levels in the pooled
  // record's stack.
  std::string deep = std::string(3000, '[') + std::string(3000, ']');
  TextRef d = MakeTextRef(deep);
  TextRef bad = MakeTextRef("{\"a\":[1,{\"b\":2]}");
  for (const Kernels* k : testing::AllSets()) {
    // The reference result comes from a zeroed record that never was in the pool. The comparison
    // is against this result, not a fixed error code.
    StateMachine fresh{};
    int64_t p0 = 0;
    int64_t want = k->validate_one(&bad, &p0, &fresh, 0);
    for (int round = 0; round < 3; round++) {
      StateMachine* m = NewStateMachine();
      int64_t p = 0;
      EXPECT_EQ(k->validate_one(&d, &p, m, 0), 0);
      FreeStateMachine(m);
      // Taken right after the deep run's record was returned, so the pool can hand out that same
      // record with its old contents.
      m = NewStateMachine();
      p = 0;
      EXPECT_EQ(k->validate_one(&bad, &p, m, 0), want);
      EXPECT_EQ(p, p0);
      FreeStateMachine(m);
    }
  }
}

}  // namespace
}  // namespace brisa::internal::native
