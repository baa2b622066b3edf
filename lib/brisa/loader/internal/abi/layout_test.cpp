/*
 * Checks where NewFunctionLayout puts each piece of a signature: its register, its stack offset or
 * spill slot, and the total size FP. Signatures are given either as literal kinds and sizes or
 * through FuncTypeOf, which also exercises the mapping from C++ types. The pointer map is checked
 * against the same offsets, because its bits follow slot order and not argument order. Kinds that
 * cannot be placed are checked by their exact panic text.
 */
#include "lib/brisa/loader/internal/abi/layout.h"

#include <gtest/gtest.h>

#include <string_view>

#include "lib/brisa/loader/internal/asm/x86_64/panic_testing.h"

namespace brisa::loader::internal::abi {
namespace {

using rtype::Kind;

std::string LayoutPanicOf(const FuncType& ft) {
  return x86::testing::PanicOf([&] { NewFunctionLayout(ft); });
}

// Gives an empty string for a piece that has no register.
std::string Reg(const Parameter& p) {
  if (p.Reg.kind == x86::OperandKind::Reg64) return x86::String(x86::Register64{p.Reg.reg});
  if (p.Reg.kind == x86::OperandKind::XMMReg) return x86::String(x86::XMMRegister{p.Reg.reg});
  return "";
}

const ValueType kInt{Kind::Int, 8};
const ValueType kPtr{Kind::Pointer, 8};
const ValueType kString{Kind::String, 16};

TEST(LayoutTest, PointerAndIntReturningString) {
  FunctionLayout l = NewFunctionLayout({{kPtr, kInt}, {kString}});
  ASSERT_EQ(l.Args.size(), 2u);
  EXPECT_EQ(Reg(l.Args[0]), "rax");
  EXPECT_TRUE(l.Args[0].IsPointer);
  EXPECT_EQ(Reg(l.Args[1]), "rbx");
  EXPECT_FALSE(l.Args[1].IsPointer);
  // The string becomes a pointer and a length, and both reuse the registers the arguments came in.
  ASSERT_EQ(l.Rets.size(), 2u);
  EXPECT_EQ(Reg(l.Rets[0]), "rax");
  EXPECT_TRUE(l.Rets[0].IsPointer);
  EXPECT_EQ(Reg(l.Rets[1]), "rbx");
  EXPECT_EQ(l.Args[0].Mem, 0u);
  // For register arguments Mem is the spill slot; with nothing on the stack the slots start at 0,
  // and two of them make FP 16.
  EXPECT_EQ(l.Args[1].Mem, 8u);
  EXPECT_EQ(l.FP, 16u);
  EXPECT_EQ(l.ArgSize(), 16u);
  rt::StackMap m = l.StackMap();
  // Only the two argument slots count, since both results are in registers.
  EXPECT_EQ(m.BitmapLen(), 2);
  EXPECT_EQ(m.Get(0).Bit(0), 1);
  EXPECT_EQ(m.Get(0).Bit(1), 0);
}

TEST(LayoutTest, TenInts) {
  FunctionLayout l = NewFunctionLayout({std::vector<ValueType>(10, kInt), {}});
  const char* regs[] = {"rax", "rbx", "rcx", "rdi", "rsi", "r8", "r9", "r10", "r11"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(Reg(l.Args[i]), regs[i]);
    // The tenth int occupies bytes 0 to 7, so the spill slots start at 8 for RAX and end with R11
    // at 72.
    EXPECT_EQ(l.Args[i].Mem, 8u * (i + 1));
  }
  EXPECT_FALSE(l.Args[9].InRegister);
  EXPECT_EQ(l.Args[9].Mem, 0u);
  EXPECT_EQ(l.FP, 80u);
}

TEST(LayoutTest, FloatsAndResults) {
  FunctionLayout l = NewFunctionLayout(FuncTypeOf<double(float, double, int64_t, char*)>());
  EXPECT_EQ(Reg(l.Args[0]), "xmm0");
  EXPECT_EQ(l.Args[0].IsFloat, floatKind::floatKind32);
  EXPECT_EQ(Reg(l.Args[1]), "xmm1");
  EXPECT_EQ(l.Args[1].IsFloat, floatKind::floatKind64);
  // Floats do not use up integer registers, so the third argument still gets the first one.
  EXPECT_EQ(Reg(l.Args[2]), "rax");
  EXPECT_EQ(Reg(l.Args[3]), "rbx");
  EXPECT_TRUE(l.Args[3].IsPointer);
  // Results restart at the first registers.
  EXPECT_EQ(Reg(l.Rets[0]), "xmm0");
  // The float counts its own 4 bytes, not the 8 of its spill slot.
  EXPECT_EQ(l.ArgSize(), 4u + 8 + 8 + 8);
}

TEST(LayoutTest, EmptyAndUnsupportedKinds) {
  struct Empty {};
  // ValueTypeOf gives an empty class size 0, which sends it past the struct panic and leaves RAX
  // for the int64.
  FunctionLayout l = NewFunctionLayout(FuncTypeOf<void(Empty, int64_t)>());
  EXPECT_FALSE(l.Args[0].InRegister);
  EXPECT_EQ(l.Args[0].Type.Kind, Kind::Int);
  EXPECT_EQ(Reg(l.Args[1]), "rax");
  EXPECT_EQ(l.ArgSize(), 16u);  // the empty value counts as an int

  struct Pair {
    int64_t a, b;
  };
  EXPECT_EQ(LayoutPanicOf(FuncTypeOf<void(Pair)>()), "abi: regabi1: not implemented: structs");
  EXPECT_EQ(LayoutPanicOf({{{Kind::Array, 16}}, {}}), "abi: regabi1: not implemented: arrays");
  EXPECT_EQ(LayoutPanicOf({{{Kind::Complex64, 8}}, {}}), "abi: regabi1: not implemented: complex64");
  EXPECT_EQ(LayoutPanicOf({{{Kind::Complex128, 16}}, {}}), "abi: regabi1: not implemented: complex128");
  // The size must be non-zero to get this panic; with size 0 the value would be laid out as an
  // empty one.
  EXPECT_EQ(LayoutPanicOf({{{Kind::Invalid, 8}}, {}}), "abi: invalid value type");
}

TEST(LayoutTest, ValuesSplitBetweenRegistersAndStack) {
  // Eight ints take RAX to R10 and leave one integer register for the slice.
  std::vector<ValueType> in(8, kInt);
  in.push_back({Kind::Slice, 24});  // ptr in R11, then two ints on the stack
  FunctionLayout l = NewFunctionLayout({in, {}});
  ASSERT_EQ(l.Args.size(), 11u);
  EXPECT_EQ(Reg(l.Args[8]), "r11");
  EXPECT_TRUE(l.Args[8].IsPointer);
  EXPECT_FALSE(l.Args[9].InRegister);
  EXPECT_EQ(l.Args[9].Mem, 0u);
  EXPECT_EQ(l.Args[10].Mem, 8u);
  // The pointer map follows offsets: the stack ints at 0 and 8, then the spill slots.
  rt::StackMap m = l.StackMap();
  // Two stack ints and nine spill slots. The spill slots start at 16, so R11's lies at 16 + 8 * 8
  // = 80, which is bit 10.
  EXPECT_EQ(m.BitmapLen(), 11);
  EXPECT_EQ(m.Get(0).Bit(10), 1);  // R11's spill slot is the highest
  EXPECT_EQ(m.Get(0).Bit(0), 0);
}

}  // namespace
}  // namespace brisa::loader::internal::abi
