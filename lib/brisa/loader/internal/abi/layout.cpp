// Placement of argument and result pieces, spill slots and the argument pointer map.
#include "lib/brisa/loader/internal/abi/layout.h"

#include <algorithm>
#include <string>

#include "lib/base/panic.h"

namespace brisa::loader::internal::abi {

using x86::Register64;
using x86::XMMRegister;

// Index order is assignment order, for arguments and results alike. R12 and R14 must stay out: the
// wrapper uses R12 as scratch and R14 as the task pointer before the arguments are read.
const Register64 iregOrderRuntime[9] = {x86::RAX, x86::RBX, x86::RCX, x86::RDI, x86::RSI,
                                        x86::R8,  x86::R9,  x86::R10, x86::R11};
// XMM15 is left out; the wrappers zero it before returning. The first eight entries match
// xregOrderC, which is why emitExchangeArgs emits no float moves.
const XMMRegister xregOrderRuntime[15] = {
    x86::XMM0, x86::XMM1, x86::XMM2,  x86::XMM3,  x86::XMM4,  x86::XMM5,  x86::XMM6, x86::XMM7,
    x86::XMM8, x86::XMM9, x86::XMM10, x86::XMM11, x86::XMM12, x86::XMM13, x86::XMM14};
const Register64 iregOrderC[6] = {x86::RDI, x86::RSI, x86::RDX, x86::RCX, x86::R8, x86::R9};
const XMMRegister xregOrderC[8] = {x86::XMM0, x86::XMM1, x86::XMM2, x86::XMM3,
                                   x86::XMM4, x86::XMM5, x86::XMM6, x86::XMM7};

namespace {

using rtype::Kind;

const ValueType intType{Kind::Int, 8};
const ValueType ptrType{Kind::UnsafePointer, 8};

// The revision of the runtime register convention these layouts follow.
constexpr const char* kRegabiTag = "regabi1";

// Being noreturn, it lets the cases in alloc that call it end without a break.
[[noreturn]] void notImplemented(const char* what) {
  base::ThrowPanic(std::string("abi: ") + kRegabiTag + ": not implemented: " + what);
}

// Depends on the declaration order of Kind: the kinds from Bool to Uintptr count as integers, Bool
// included.
bool isIntegerKind(Kind k) { return k >= Kind::Bool && k <= Kind::Uintptr; }

floatKind isFloat(const ValueType& t) {
  if (t.Kind == Kind::Float32) return floatKind::floatKind32;
  if (t.Kind == Kind::Float64) return floatKind::floatKind64;
  return floatKind::notFloatKind;
}

// Expects single pieces. Strings, slices and interfaces are split by alloc beforehand and would
// end in the invalid-type panic here.
bool isPointer(const ValueType& t) {
  switch (t.Kind) {
    case Kind::Chan: case Kind::Func: case Kind::Map: case Kind::Pointer: case Kind::UnsafePointer:
      return true;
    case Kind::Complex64: case Kind::Complex128: case Kind::Array: case Kind::Struct:
      base::ThrowPanic("abi: unsupported types");
    default:
      if (isIntegerKind(t.Kind) || t.Kind == Kind::Float32 || t.Kind == Kind::Float64) return false;
      base::ThrowPanic("abi: invalid value type");
  }
}

// Running state of one layout: s is the next free stack offset, i and x count the integer and
// float registers handed out.
struct stackAlloc {
  uint32_t s = 0;
  int i = 0;
  int x = 0;

  // The two register classes run out independently: a tenth integer goes to the stack even while
  // XMM registers are free.
  Parameter valloc(const ValueType& t) {
    Parameter p;
    p.Type = t;
    p.IsFloat = isFloat(t);
    if (p.IsFloat != floatKind::notFloatKind && x < 15) {
      p.InRegister = true;
      p.Reg = xregOrderRuntime[x++];
      return p;
    }
    if (p.IsFloat == floatKind::notFloatKind && i < 9) {
      p.InRegister = true;
      p.IsPointer = isPointer(t);
      p.Reg = iregOrderRuntime[i++];
      return p;
    }
    // No register is left, so the piece takes the next t.Size bytes of the stack area and Reg
    // stays None.
    p.IsPointer = isPointer(t);
    p.Mem = s;
    s += t.Size;
    return p;
  }

  void alloc(std::vector<Parameter>& out, const ValueType& t) {
    // An empty value is recorded as an int at the current offset but uses up neither a register
    // nor stack space, so a following piece can have the same offset.
    if (t.Size == 0) {
      Parameter p;
      p.Type = intType;
      p.Mem = s;
      out.push_back(p);
      return;
    }
    switch (t.Kind) {
      case Kind::Chan: case Kind::Func: case Kind::Map: case Kind::Pointer:
        out.push_back(valloc(t));
        return;
      case Kind::UnsafePointer: out.push_back(valloc(ptrType)); return;
      // Both words of an interface are treated as pointers, so both are marked in the pointer map.
      case Kind::Interface:
        out.push_back(valloc(ptrType));
        out.push_back(valloc(ptrType));
        return;
      case Kind::String:
        out.push_back(valloc(ptrType));
        out.push_back(valloc(intType));
        return;
      // Pointer, length and capacity are placed one by one, so a slice can start in a register and
      // continue on the stack.
      case Kind::Slice:
        out.push_back(valloc(ptrType));
        out.push_back(valloc(intType));
        out.push_back(valloc(intType));
        return;
      case Kind::Complex64: notImplemented("complex64");
      case Kind::Complex128: notImplemented("complex128");
      case Kind::Array: notImplemented("arrays");
      case Kind::Struct: notImplemented("structs");
      default:
        if (isIntegerKind(t.Kind) || isFloat(t) != floatKind::notFloatKind) {
          out.push_back(valloc(t));
          return;
        }
        base::ThrowPanic("abi: invalid value type");
    }
  }
};

// Works only when a is a power of two: alignUp(20, 8) is 27 with the low three bits cleared, 24.
uint32_t alignUp(uint32_t n, uint32_t a) { return (n + a - 1) & ~(a - 1); }

}  // namespace

// Lays out the caller's area from offset 0 as stack arguments, stack results, then one spill slot
// for each register argument. With ten ints the tenth sits at 0, the spill slots fill 8 to 79 and
// FP is 80.
FunctionLayout NewFunctionLayout(const FuncType& ft) {
  FunctionLayout fn;
  stackAlloc sa;
  for (const ValueType& t : ft.In) sa.alloc(fn.Args, t);
  // Results use the registers from the start again, but s is kept so that stack results follow the
  // stack arguments.
  sa.i = 0;
  sa.x = 0;
  for (const ValueType& t : ft.Out) sa.alloc(fn.Rets, t);
  sa.s = alignUp(sa.s, PtrAlign);
  for (Parameter& p : fn.Args) {
    // Stack arguments already have their offset in Mem; for register arguments Mem becomes the
    // spill slot.
    if (!p.InRegister) continue;
    sa.s = alignUp(sa.s, PtrAlign);
    p.Mem = sa.s;
    sa.s += PtrSize;
  }
  fn.FP = alignUp(sa.s, PtrAlign);
  return fn;
}

// Adds plain sizes without padding, stack results or slot rounding: a float and an int64 give 12,
// while their spill slots take 16.
uint32_t FunctionLayout::ArgSize() const {
  uint32_t n = 0;
  for (const Parameter& p : Args) n += p.Type.Size;
  return n;
}

rt::StackMap FunctionLayout::StackMap() const {
  struct slot {
    bool p;
    uint32_t m;
  };
  std::vector<slot> slots;
  for (const Parameter& a : Args) slots.push_back({a.IsPointer, a.Mem});
  for (const Parameter& r : Rets) {
    // A register result has no memory slot, so it gets no bit.
    if (!r.InRegister) slots.push_back({r.IsPointer, r.Mem});
  }
  // Bits are positional, so the slots must be in offset order. Args is not: register arguments may
  // come first in the list yet lie above the stack ones.
  std::stable_sort(slots.begin(), slots.end(), [](const slot& a, const slot& b) { return a.m < b.m; });
  rt::StackMapBuilder b;
  for (const slot& s : slots) b.AddField(s.p);
  return b.Build();
}

}  // namespace brisa::loader::internal::abi
