#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/asm/x86_64/panic_testing.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::asm_::x86_64 {
namespace {

using testing::PanicOf;

// n bytes of filler.
void Fill(Program& p, size_t n) { p.Data(std::vector<uint8_t>(n, 0x90)); }

TEST(ProgramTest, BranchSizing) {
  struct Case {
    bool cond;
    size_t gap;
    size_t want;  // branch length
  } cases[] = {{true, 100, 2}, {true, 200, 6}, {false, 200, 5}, {false, 127, 2},
               {false, 128, 5}, {true, 0, 2}};
  for (const auto& c : cases) {
    auto p = DefaultArch().CreateProgram();
    auto l = CreateLabel("target");
    if (c.cond) {
      p->JBE(l);
    } else {
      p->JMP(l);
    }
    if (c.gap) Fill(*p, c.gap);
    p->Link(l);
    p->RET();
    auto code = p->Assemble(0);
    ASSERT_EQ(code.size(), c.want + c.gap + 1) << c.gap;
    if (c.want == 2) {
      EXPECT_EQ(code[0], c.cond ? 0x76 : 0xEB);
      EXPECT_EQ(code[1], c.gap);
    }
  }
}

TEST(ProgramTest, BackwardBranchAndCascade) {
  // The first branch reaches its target only once the second has been shortened.
  auto p = DefaultArch().CreateProgram();
  auto a = CreateLabel("a"), b = CreateLabel("b");
  p->JMP(a);
  Fill(*p, 122);
  p->JBE(b);  // 6 bytes long, 2 short: the first branch's distance is 122 + 2 = 124 then
  p->Link(a);
  Fill(*p, 10);
  p->Link(b);
  auto back = CreateLabel("back");
  p->Link(back);
  p->JMP(back);
  auto code = p->Assemble(0x1000);
  ASSERT_EQ(code.size(), 2u + 122 + 2 + 10 + 2);
  EXPECT_EQ(code[0], 0xEB);
  EXPECT_EQ(code[1], 124);
  EXPECT_EQ(code[124], 0x76);
  EXPECT_EQ(code[125], 10);
  EXPECT_EQ(code[136], 0xEB);
  EXPECT_EQ(code[137], 0xFE);  // -2: a jump to itself
}

TEST(ProgramTest, LabelFailures) {
  auto p = DefaultArch().CreateProgram();
  auto l = CreateLabel("twice");
  p->Link(l);
  EXPECT_EQ(PanicOf([&] { p->Link(l); }), "label was already linked");
  auto q = DefaultArch().CreateProgram();
  q->JMP(CreateLabel("nowhere"));
  EXPECT_EQ(PanicOf([&] { q->Assemble(0); }), "unresolved label: nowhere");
  auto [v, err] = CreateLabel("free")->Evaluate();
  EXPECT_EQ(v, 0);
  EXPECT_EQ(err.Message(), "unresolved label: free");
}

TEST(ProgramTest, RipRelativeLabelReference) {
  auto p = DefaultArch().CreateProgram();
  auto data = CreateLabel("data");
  p->LEAQ(Ref(data), R12);  // 7 bytes
  p->RET();
  p->Link(data);
  p->Quad(AddressOf(data));
  auto code = p->Assemble(0x400);
  data.reset();  // the directive keeps the label alive
  ASSERT_EQ(code.size(), 7u + 1 + 8);
  EXPECT_EQ(code[0], 0x4C);
  EXPECT_EQ(code[1], 0x8D);
  EXPECT_EQ(code[2], 0x25);
  EXPECT_EQ(code[3], 1);  // from the end of LEAQ over RET
  uint64_t q = 0;
  for (int i = 0; i < 8; ++i) q |= uint64_t(code[8 + i]) << (8 * i);
  EXPECT_EQ(q, 0x400u + 8);
}

TEST(ProgramTest, Directives) {
  auto p = DefaultArch().CreateProgram();
  Fill(*p, 19);
  p->Align(16, expr::Const(0xCC));
  p->Byte(expr::Const(-1));
  p->Word(expr::Const(0x1234));
  p->Long(expr::Const(-2));
  auto code = p->Assemble(0);
  ASSERT_EQ(code.size(), 19u + 13 + 1 + 2 + 4);
  for (int i = 19; i < 32; ++i) EXPECT_EQ(code[i], 0xCC);
  EXPECT_EQ(code[32], 0xFF);
  EXPECT_EQ(code[33], 0x34);
  EXPECT_EQ(code[34], 0x12);
  EXPECT_EQ(code[35], 0xFE);

  auto bad = DefaultArch().CreateProgram();
  bad->Align(12, nullptr);
  EXPECT_EQ(PanicOf([&] { bad->Assemble(0); }), "alignment should be a power of 2, not 12");
  auto range = DefaultArch().CreateProgram();
  range->Byte(expr::Const(256));
  EXPECT_EQ(PanicOf([&] { range->Assemble(0); }), "expression out of range [-128, 255]: 256");
  auto err = DefaultArch().CreateProgram();
  err->Long(expr::Const(1)->Div(expr::Const(0)));
  EXPECT_EQ(PanicOf([&] { err->Assemble(0); }), "Runtime error: division by zero");
}

TEST(ProgramTest, AlignShrinksWithShortenedBranches) {
  auto p = DefaultArch().CreateProgram();
  auto l = CreateLabel("l");
  p->JMP(l);  // estimated 5, becomes 2
  p->Align(8, nullptr);
  p->Link(l);
  p->RET();
  auto code = p->Assemble(0);
  // 2-byte jump, 6 bytes of padding to 8, then RET.
  ASSERT_EQ(code.size(), 9u);
  EXPECT_EQ(code[1], 6);
  EXPECT_EQ(code[8], 0xC3);
}

TEST(ProgramTest, MemoryOperandValidity) {
  EXPECT_EQ(PanicOf([] { Sib(RAX, RCX, 3, 0); }), "not a valid memory address");
  EXPECT_EQ(PanicOf([] { Sib(RAX, RCX, 0, 0); }), "not a valid memory address");
  EXPECT_EQ(PanicOf([] { Ptr(XMM0, 0); }), "not a valid memory address");
  EXPECT_EQ(PanicOf([] { Ptr(RSP, 12345); }), "");
  auto m = CreateMemoryOperand();
  m->Size = 3;
  EXPECT_EQ(PanicOf([&] { m->EnsureValid(); }), "invalid memory operand size");
  m->Size = 8;
  m->Broadcast = 5;
  EXPECT_EQ(PanicOf([&] { m->EnsureValid(); }), "invalid memory operand broadcast");
}

TEST(ProgramTest, Immediates) {
  EXPECT_TRUE(isImm8Ext(Operand((int64_t(1) << 32) - 128), 4));
  EXPECT_FALSE(isImm8Ext(Operand((int64_t(1) << 32) - 128), 8));
  EXPECT_EQ(Operand(uint8_t(255)).imm.Value(), -1);
  EXPECT_TRUE(isImm8Ext(Operand(uint8_t(255)), 8));
  EXPECT_TRUE(isImm16(Operand(uint16_t(65535))));  // reads as -1
  EXPECT_FALSE(isInt(Operand(RAX)));
  EXPECT_FALSE(isInt(Operand(RelativeOffset{1})));
  EXPECT_FALSE(isInt(Operand(RoundingControl::RZ_SAE)));
}

TEST(ProgramTest, TextForms) {
  EXPECT_EQ(String(Register64{16}), "???");
  EXPECT_EQ(String(R13), "r13");
  EXPECT_EQ(String(XMM15), "xmm15");
  EXPECT_EQ(Ptr(RBX, 8)->String(), "8(%rbx)");
  EXPECT_EQ(Sib(RAX, RCX, 8, 0)->String(), "(%rax,%rcx,8)");
  EXPECT_EQ(String(RelativeOffset{0}), "(%rip)");
  EXPECT_EQ(String(RelativeOffset{-16}), "-16(%rip)");
  RegisterMask mask{true, KRegister{1}};
  EXPECT_EQ(mask.String(), "{%k1}{z}");
  auto l = CreateLabel("L");
  EXPECT_EQ(l->String(), "L(%rip)");
  auto p = DefaultArch().CreateProgram();
  p->RET();
  p->Link(l);
  p->Assemble(0x10);
  EXPECT_EQ(l->String(), "L(%rip)@0x11");
  EXPECT_EQ(String(_PseudoType::_PseudoAlign), ".align");
  EXPECT_EQ(PanicOf([] { String(static_cast<_PseudoType>(9)); }), "unreachable");
}

TEST(ProgramTest, EqualLengthFormsKeepTheFirst) {
  // MOVQ and MOVSD between XMM registers have two forms of equal length; the first is emitted.
  auto p = DefaultArch().CreateProgram();
  p->MOVSD(XMM1, XMM2);
  auto code = p->Assemble(0);
  ASSERT_EQ(code.size(), 4u);
  EXPECT_EQ(code[2], 0x10);
  EXPECT_EQ(code[3], 0xD1);
}

}  // namespace
}  // namespace brisa::loader::internal::asm_::x86_64
