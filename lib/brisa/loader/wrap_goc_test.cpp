/*
 * Runs real kernels both through generated wrappers and directly, and expects the same results and
 * output. Wrap passes one kernel to WrapGoC, which matches it by name, loads the generated code
 * and stores it in the GoFunc that the tests call. Later tests probe the entry code itself: a
 * hand-assembled caller checks the preserved registers, and a raised StackGuard0 makes the stack
 * check fail. A test that changes the guard in its own process must put it back, since later
 * wrapper calls read the same task.
 */
#include "lib/brisa/loader/wrap_goc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader {
namespace {

namespace native = ::brisa::internal::native;
namespace types = ::brisa::internal::native::types;
namespace abi = internal::abi;

const native::Kernels& K() { return native::Table(); }

template <class Fn>
uintptr_t Addr(Fn* f) {
  return reinterpret_cast<uintptr_t>(f);
}

// Binds one kernel to a wrapper and returns it.
template <class Sig>
GoFunc<Sig> Wrap(const std::string& name, Sig* kernel) {
  GoFunc<Sig> fn;
  // WrapGoC compares whole names, so the "_entry" native with address 0 matches no stub and no
  // code is made for it. The 4096 is the kernel's MaxStack, which goes into the wrapper's
  // generation.
  auto made = WrapGoC({{"_" + name + "_entry", 0, 0}, {"_" + name, Addr(kernel), 4096}},
                      {{"_" + name, nullptr, &fn}}, K().name, std::string(K().name) + "/" + name + ".c");
  EXPECT_TRUE(made.ok()) << made.err().Message();
  // Returning the local is fine after WrapGoC wrote through its address: the returned GoFunc
  // shares the module, so the code stays mapped and its call pointer stays valid.
  return fn;
}

TEST(WrapGoCTest, NumberKernelsEqualDirectCalls) {
  auto f64toa = Wrap("f64toa", K().f64toa);
  auto f32toa = Wrap("f32toa", K().f32toa);
  auto i64toa = Wrap("i64toa", K().i64toa);
  auto u64toa = Wrap("u64toa", K().u64toa);
  ASSERT_TRUE(f64toa && f32toa && i64toa && u64toa);
  char a[64], b[64];
  for (double v : {0.0, 1.5, -3.25e300, 5e-324, 123456789.125, -0.0, 1e21}) {
    int64_t n = f64toa(a, v), m = K().f64toa(b, v);
    // Stops on unequal lengths, as the next line reads n bytes of one buffer and m of the other.
    ASSERT_EQ(n, m) << v;
    EXPECT_EQ(std::string(a, n), std::string(b, m));
  }
  for (float v : {0.0f, 3.1415926f, -1e38f, 1e-45f}) {
    int64_t n = f32toa(a, v), m = K().f32toa(b, v);
    ASSERT_EQ(n, m) << v;
    EXPECT_EQ(std::string(a, n), std::string(b, m));
  }
  for (int64_t v : {int64_t(0), int64_t(-1), std::numeric_limits<int64_t>::min(), int64_t(1234567)}) {
    int64_t n = i64toa(a, v), m = K().i64toa(b, v);
    ASSERT_EQ(n, m);
    EXPECT_EQ(std::string(a, n), std::string(b, m));
  }
  int64_t n = u64toa(a, ~uint64_t(0));
  EXPECT_EQ(std::string(a, n), "18446744073709551615");
}

TEST(WrapGoCTest, ScanningAndStringKernelsEqualDirectCalls) {
  auto lspace = Wrap("lspace", K().lspace);
  auto quote = Wrap("quote", K().quote);  // five integer arguments
  auto value = Wrap("value", K().value);
  auto skip = Wrap("skip_one_fast", K().skip_one_fast);
  const std::string texts[] = {"   \t\n{\"a\": [1, 2, {\"b\": null}]} ", "\"esc\\u00e9\\n\" x",
                               "-12.5e3,", "[1, 2", "  tru"};
  for (const std::string& s : texts) {
    int64_t len = static_cast<int64_t>(s.size());
    EXPECT_EQ(lspace(s.data(), len, 0), K().lspace(s.data(), len, 0)) << s;

    char qa[256], qb[256];
    // The lengths go in as the buffers' capacity and come back changed by the kernel, so each call
    // needs its own. They must agree before one of them can bound the memcmp.
    int64_t da = sizeof qa, db = sizeof qb;
    int64_t ra = quote(s.data(), len, qa, &da, 0), rb = K().quote(s.data(), len, qb, &db, 0);
    EXPECT_EQ(ra, rb) << s;
    ASSERT_EQ(da, db) << s;
    EXPECT_EQ(std::memcmp(qa, qb, da), 0) << s;

    // Both states start zeroed, so a field that the kernel leaves unwritten for some text still
    // compares equal.
    types::JsonState va{}, vb{};
    int64_t pa = value(s.data(), len, 0, &va, 0), pb = K().value(s.data(), len, 0, &vb, 0);
    EXPECT_EQ(pa, pb) << s;
    EXPECT_EQ(va.Vt, vb.Vt) << s;
    EXPECT_EQ(va.Iv, vb.Iv) << s;
    EXPECT_EQ(va.Ep, vb.Ep) << s;

    types::TextRef ref = types::MakeTextRef(s);
    int64_t posA = 0, posB = 0;
    EXPECT_EQ(skip(&ref, &posA), K().skip_one_fast(&ref, &posB)) << s;
    EXPECT_EQ(posA, posB) << s;
  }
}

TEST(WrapGoCTest, RawEntriesAndSkippedStubs) {
  // The 7 is a marker: it must survive, because a stub that matches no native has nothing stored
  // through its CEntry.
  uintptr_t entry = 0, unmatched = 7;
  GoFunc<int64_t(char*, int64_t)> i64toa;
  auto made = WrapGoC({{"_u64toa", Addr(K().u64toa), 512}, {"_i64toa", Addr(K().i64toa), 512}},
                      {{"_u64toa", &entry, nullptr}, {"_i64toa", nullptr, &i64toa},
                       {"_nothing", &unmatched, nullptr}},
                      "sse", "sse/itoa.c");
  ASSERT_TRUE(made.ok());
  // Only the stub with a variable gets a wrapper; the other still gets its raw entry.
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ((*made)[0].Name, "_i64toa_go");
  EXPECT_EQ((*made)[0].ArgsSize, 16u);
  EXPECT_EQ((*made)[0].FrameSize, 40u);
  EXPECT_EQ(entry, Addr(K().u64toa));
  EXPECT_EQ(unmatched, 7u);
  // The wrapper is named after its body and its depth table covers it.
  EXPECT_EQ(i64toa.Fn().Name(), "_i64toa_go");
  EXPECT_EQ(i64toa.Fn().ModuleName(), "sse/go._i64toa_go");
  EXPECT_EQ(FunctionNameAt(i64toa.Fn().Entry() + 3), "_i64toa_go");
  const Pcdata& pcsp = i64toa.Fn().Pcsp();
  ASSERT_FALSE(pcsp.empty());
  // The last entry ends exactly at the code's end, so each offset inside the code has a depth.
  // Strict order matters too: of two entries with equal PCs, a lookup could never reach the
  // second.
  EXPECT_EQ(pcsp.back().PC, i64toa.Fn().Size());
  for (size_t i = 1; i < pcsp.size(); ++i) EXPECT_LT(pcsp[i - 1].PC, pcsp[i].PC);
  char buf[32];
  EXPECT_EQ(std::string(buf, i64toa(buf, -42)), "-42");
  GoFunc<int64_t(char*, int64_t)> unbound;
  EXPECT_THROW(unbound(buf, 1), base::Panic);
}

// A C function, made with the own assembler, that calls entry(task, buf, v) with sentinels in
// every register the C convention preserves and stores those registers and the result to out.
using Checker = void (*)(uintptr_t entry, uint64_t* out, abi::Task* task, char* buf, int64_t v);

Function MakeChecker() {
  namespace x = internal::asm_::x86_64;
  const x::Register64 kept[] = {x::RBX, x::R12, x::R13, x::R14, x::R15, x::RBP};
  auto p = x::DefaultArch().CreateProgram();
  // On entry RSP is 8 past a 16-byte boundary because of the return address, and 8 + 72 = 80
  // restores the alignment the call needs. Offsets 0 to 40 hold the caller's six registers and 48
  // holds out.
  p->SUBQ(72, x::RSP);
  for (int i = 0; i < 6; ++i) p->MOVQ(kept[i], x::Ptr(x::RSP, 8 * i));
  p->MOVQ(x::RSI, x::Ptr(x::RSP, 48));
  // The order of these moves matters: entry leaves RDI before buf's predecessor, task, takes its
  // place, and RDX is read before v overwrites it. RSI was already saved to the stack.
  p->MOVQ(x::RDI, x::RAX);
  p->MOVQ(x::RDX, x::RDI);
  p->MOVQ(x::RCX, x::RSI);
  p->MOVQ(x::R8, x::RDX);
  for (int i = 0; i < 6; ++i) p->MOVQ(0x1111 * (i + 1), kept[i]);
  p->CALLQ(x::RAX);
  // The callee may change RSI, so out is reloaded from the stack, into RCX because RAX still holds
  // the result.
  p->MOVQ(x::Ptr(x::RSP, 48), x::RCX);
  for (int i = 0; i < 6; ++i) p->MOVQ(kept[i], x::Ptr(x::RCX, 8 * i));
  p->MOVQ(x::RAX, x::Ptr(x::RCX, 48));
  // The checker is itself called from C++, so it must give back its caller's values in place of
  // the sentinels.
  for (int i = 0; i < 6; ++i) p->MOVQ(x::Ptr(x::RSP, 8 * i), kept[i]);
  p->ADDQ(72, x::RSP);
  p->RET();
  auto code = p->Assemble(0);
  Loader ld;
  ld.Name = "test.";
  auto fn = ld.LoadOne(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()),
                       "checker", 72, 0, {});
  EXPECT_TRUE(fn.ok());
  return fn.ok() ? *fn : Function();
}

TEST(WrapGoCTest, EntryKeepsTheRegistersCPreserves) {
  auto i64toa = Wrap("i64toa", K().i64toa);
  Function checker = MakeChecker();
  ASSERT_TRUE(checker);
  uint64_t out[7] = {};
  char buf[32];
  checker.As<Checker>()(i64toa.Fn().Entry(), out, abi::CurrentTask(), buf, -1234);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 0x1111u * (i + 1)) << "register " << i;
  ASSERT_EQ(out[6], 5u);
  EXPECT_EQ(std::string(buf, 5), "-1234");
}

int grows = 0;

// Stands in for stack growth: lowers the guard so that the retried check passes.
__attribute__((force_align_arg_pointer)) void growByLoweringTheGuard() {
  ++grows;
  abi::CurrentTask()->StackGuard0 = 0;
}

TEST(WrapGoCTest, FailedStackCheckRunsTheGrowthTailAndReenters) {
  abi::MoreStackFn old = abi::SetMoreStack(growByLoweringTheGuard);
  auto f64toa = Wrap("f64toa", K().f64toa);
  // The old handler is back before the wrapper is called, yet one growth is expected below: the
  // wrapper keeps the handler that was set when it was generated.
  abi::SetMoreStack(old);
  abi::Task* task = abi::CurrentTask();
  uintptr_t guard = task->StackGuard0;
  // No stack pointer can lie above the largest address, so the first check fails. The handler then
  // sets the guard to 0 and the retry passes, which makes grows exactly 1.
  task->StackGuard0 = std::numeric_limits<uintptr_t>::max();
  grows = 0;
  char a[64], b[64];
  int64_t n = f64toa(a, 2.5e-8);  // the float argument survives the tail in XMM0
  task->StackGuard0 = guard;
  EXPECT_EQ(grows, 1);
  int64_t m = K().f64toa(b, 2.5e-8);
  ASSERT_EQ(n, m);
  EXPECT_EQ(std::string(a, n), std::string(b, m));
}

TEST(WrapGoCDeathTest, ExhaustedStackEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto i64toa = Wrap("i64toa", K().i64toa);
  // The block runs in a child process, so the guard raised there does not reach this one and needs
  // no restoring.
  EXPECT_DEATH(
      {
        abi::CurrentTask()->StackGuard0 = std::numeric_limits<uintptr_t>::max();
        char buf[32];
        i64toa(buf, 1);
      },
      "stack exhausted in a native kernel wrapper");
}

}  // namespace
}  // namespace brisa::loader
