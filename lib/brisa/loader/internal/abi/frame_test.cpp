/*
 * Generates wrappers for small signatures, disassembles them and compares the instruction text, so
 * register choice, slot offsets and instruction order are all pinned. Wrapper builds the layout,
 * the frame and the code in one go, and Between cuts out the stretch a test cares about. The
 * kernel address is a dummy that is never called; its load into RAX serves as a marker in the
 * listing. Other tests check the frame's size figures directly and the panics for signatures that
 * cannot be wrapped.
 */
#include "lib/brisa/loader/internal/abi/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/brisa/loader/internal/asm/x86_64/panic_testing.h"
#include "lib/brisa/loader/internal/asm/x86_64/capstone_testing.h"

namespace brisa::loader::internal::abi {
namespace {

using x86::testing::Disassembler;

// Four non-pointer words make Size() 40. With the 8-byte return address that is 48, so RSP is
// 16-byte aligned at the kernel call if it was at the wrapper's call.
const std::vector<bool> kRedzone = {false, false, false, false};

std::vector<std::string> Wrapper(const FuncType& ft, uintptr_t maxStack = 0) {
  // The frame keeps only a pointer to the layout, so the layout must stay alive until CallC
  // returns.
  FunctionLayout l = NewFunctionLayout(ft);
  Frame f = NewFrame(&l, kRedzone, true);
  Disassembler d;
  return d.Listing(CallC(0x1234, f, maxStack));
}

// The instructions between the prologue and the call of the kernel.
std::vector<std::string> Between(const std::vector<std::string>& all, const std::string& from,
                                 const std::string& to) {
  // Both markers are left out. A missing start gives an empty list, and a missing end runs to the
  // last instruction.
  std::vector<std::string> out;
  bool in = false;
  for (const auto& s : all) {
    if (s == to) break;
    if (in) out.push_back(s);
    if (s == from) in = true;
  }
  return out;
}

// Wrapper runs both the layout and the code generation, so a panic from either is caught.
std::string FramePanicOf(const FuncType& ft) {
  return x86::testing::PanicOf([&] { Wrapper(ft); });
}

TEST(FrameTest, Figures) {
  FunctionLayout l = NewFunctionLayout(FuncTypeOf<int64_t(char*)>());
  Frame c = NewFrame(&l, kRedzone, true);
  // Four locals of 8 bytes give 32, the saved RBP makes 40 and the return address 48.
  EXPECT_EQ(c.Offs(), 32u);
  EXPECT_EQ(c.Size(), 40u);
  EXPECT_EQ(c.Prev(), 48u);
  EXPECT_TRUE(c.ReservedRegs().empty());
  EXPECT_EQ(c.LocalPtrs().BitmapLen(), 0);
  // LEAQ with a one-byte displacement takes 5 bytes, CMPQ 4 and the short JBE 2.
  EXPECT_EQ(c.StackCheckTextSize(), 11u);

  Frame g = NewFrame(&l, {}, false);
  // No locals here: the 16 bytes are the slots of R14 and R15.
  EXPECT_EQ(g.Offs(), 16u);
  EXPECT_EQ(g.Size(), 24u);
  EXPECT_EQ(g.resv(0)->String(), "8(%rsp)");   // R14
  EXPECT_EQ(g.resv(1)->String(), "(%rsp)");    // R15
  Frame withLocals = NewFrame(&l, {true, false}, false);
  rt::StackMap lp = withLocals.LocalPtrs();
  EXPECT_EQ(lp.BitmapLen(), 4);
  EXPECT_EQ(lp.MarshalBinary().back(), 0x03);
}

// Spill slots 0, 8 and 16 lie above Prev() = 48, which gives 0x30, 0x38 and 0x40. The pointers are
// stored there first and then moved between registers.
TEST(FrameTest, ThreePointerArguments) {
  auto code = Wrapper(FuncTypeOf<int64_t(char*, char*, char*)>());
  std::vector<std::string> want = {
      "lea r12, [rsp - 0x28]",
      "cmp r12, qword ptr [r14 + 0x10]",
  };
  ASSERT_GE(code.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(code.begin(), code.begin() + 2), want);
  EXPECT_EQ(Between(code, "lea rbp, [rsp + 0x20]", "mov rax, 0x1234"),
            (std::vector<std::string>{"mov qword ptr [rsp + 0x30], rax",
                                      "mov qword ptr [rsp + 0x38], rbx",
                                      "mov qword ptr [rsp + 0x40], rcx", "mov rdi, rax",
                                      "mov rsi, rbx", "mov rdx, rcx"}));
  // One int64 result in a register: only XORPS between the call and the epilogue.
  EXPECT_EQ(Between(code, "call rax", "mov rbp, qword ptr [rsp + 0x20]"),
            (std::vector<std::string>{"xorps xmm15, xmm15"}));
  EXPECT_EQ(std::count(code.begin(), code.end(), "<bad>"), 0);
}

// Arguments four and five have slots 24 and 32, so they are parked at 48 + 24 = 0x48 and 48 + 32 =
// 0x50 before RDI and RSI are overwritten.
TEST(FrameTest, FiveIntegerArguments) {
  auto code = Wrapper(FuncTypeOf<int64_t(int64_t, int64_t, int64_t, int64_t, int64_t)>());
  EXPECT_EQ(Between(code, "lea rbp, [rsp + 0x20]", "mov rax, 0x1234"),
            (std::vector<std::string>{"mov qword ptr [rsp + 0x48], rdi",
                                      "mov qword ptr [rsp + 0x50], rsi", "mov rdi, rax",
                                      "mov rsi, rbx", "mov rdx, rcx",
                                      "mov rcx, qword ptr [rsp + 0x48]",
                                      "mov r8, qword ptr [rsp + 0x50]"}));
}

TEST(FrameTest, FloatArgumentsNeedNoMove) {
  auto code = Wrapper(FuncTypeOf<int64_t(double, int64_t)>());
  EXPECT_EQ(Between(code, "lea rbp, [rsp + 0x20]", "mov rax, 0x1234"),
            (std::vector<std::string>{"mov rdi, rax"}));
  // The growth tail saves and reloads the float with MOVSD and the int with MOVQ.
  auto tail = Between(code, "ret", "<none>");
  // Element 2 loads the address of the growth routine, which varies from run to run, so it is not
  // compared.
  ASSERT_GE(tail.size(), 6u);
  EXPECT_EQ(tail[0], "movsd qword ptr [rsp + 8], xmm0");
  EXPECT_EQ(tail[1], "mov qword ptr [rsp + 0x10], rax");
  EXPECT_EQ(tail[3], "call r12");
  EXPECT_EQ(tail[4], "movsd xmm0, qword ptr [rsp + 8]");
  EXPECT_EQ(tail[5], "mov rax, qword ptr [rsp + 0x10]");
  // The entry label is the first thing in the program, so the retry jumps to address 0.
  EXPECT_EQ(tail.back().rfind("jmp 0", 0), 0u) << tail.back();
}

TEST(FrameTest, StackCheckCountsTheKernelsNeed) {
  auto code = Wrapper(FuncTypeOf<int64_t(char*)>(), 4096);
  // The frame's 0x28 bytes plus the kernel's 0x1000.
  EXPECT_EQ(code[0], "lea r12, [rsp - 0x1028]");
}

TEST(FrameTest, UnsupportedSignatures) {
  // A string result splits into a pointer and a length, which makes two results.
  EXPECT_EQ(FramePanicOf({{{rtype::Kind::String, 16}}, {{rtype::Kind::String, 16}}}),
            "too many results, only support one result now");
  // Seven integers fit the nine runtime registers but not the six C ones.
  EXPECT_EQ(FramePanicOf({std::vector<ValueType>(7, {rtype::Kind::Int, 8}), {}}),
            "too many arguments, only support at most 6 integer register arguments now");
  EXPECT_EQ(FramePanicOf({std::vector<ValueType>(9, {rtype::Kind::Float64, 8}), {}}),
            "too many arguments, only support at most 8 integer register arguments now");
  // The tenth integer has no runtime register, and the stack check inside the loop fires before
  // the totals are compared.
  EXPECT_EQ(FramePanicOf({std::vector<ValueType>(10, {rtype::Kind::Int, 8}), {}}),
            "not support stack-assigned arguments now");
}

}  // namespace
}  // namespace brisa::loader::internal::abi
