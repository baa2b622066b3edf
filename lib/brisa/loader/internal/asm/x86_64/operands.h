// Operands of the codec's own x86-64 assembler: register classes, integer immediates (which keep
// their width), relative offsets, labels and memory operands, with the predicates the instruction
// builders match forms by. Operands are values; labels and memory operands are shared objects
// that belong to the one thread building a program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/base/error.h"
#include "lib/brisa/loader/internal/asm/expr/expr.h"

namespace brisa::loader::internal::asm_::x86_64 {

class Instruction;

// The register classes: each a one-byte register number.
struct Register8 { uint8_t n; };
struct Register16 { uint8_t n; };
struct Register32 { uint8_t n; };
struct Register64 { uint8_t n; friend bool operator==(Register64, Register64) = default; };
struct KRegister { uint8_t n; };
struct MMRegister { uint8_t n; };
struct XMMRegister { uint8_t n; friend bool operator==(XMMRegister, XMMRegister) = default; };
struct YMMRegister { uint8_t n; };
struct ZMMRegister { uint8_t n; };

inline constexpr Register8 AL{0}, CL{1}, DL{2}, BL{3}, AH{132}, CH{133}, DH{134}, BH{135};
inline constexpr Register16 AX{0};
inline constexpr Register32 EAX{0};
inline constexpr Register64 RAX{0}, RCX{1}, RDX{2}, RBX{3}, RSP{4}, RBP{5}, RSI{6}, RDI{7}, R8{8},
    R9{9}, R10{10}, R11{11}, R12{12}, R13{13}, R14{14}, R15{15};
inline constexpr XMMRegister XMM0{0}, XMM1{1}, XMM2{2}, XMM3{3}, XMM4{4}, XMM5{5}, XMM6{6},
    XMM7{7}, XMM8{8}, XMM9{9}, XMM10{10}, XMM11{11}, XMM12{12}, XMM13{13}, XMM14{14}, XMM15{15};

std::string String(Register64 r);
std::string String(KRegister r);
std::string String(XMMRegister r);

// A signed 32-bit displacement counted from the end of the instruction holding it.
struct RelativeOffset { int32_t v; };
std::string String(RelativeOffset r);

// EVEX controls (never integer immediates).
enum class RoundingControl : uint8_t { RN_SAE = 0, RD_SAE = 1, RU_SAE = 2, RZ_SAE = 3 };
enum class ExceptionControl : uint8_t { SAE = 0 };

// An integer immediate: its value as given and the width (1, 2, 4 or 8 bytes) of its type.
struct Imm {
  int64_t raw;
  uint8_t width;
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  static Imm Of(T v) {
    return Imm{static_cast<int64_t>(v), static_cast<uint8_t>(sizeof(T))};
  }
  // The value read by the type's width and sign-extended, whatever the signedness.
  int64_t Value() const;
};

// A label: a position in a program, linked exactly once. As an expression term it evaluates to
// the address of its position. Its position (Dest) lives as long as the program that linked it.
class Label : public expr::Term {
 public:
  explicit Label(std::string name) : Name(std::move(name)) {}
  std::string Name;
  Instruction* Dest = nullptr;

  std::pair<int64_t, base::Error> Evaluate() const override;
  void Free() override {}
  // The displacement for an instruction at p of length n; panics when unlinked.
  RelativeOffset offset(uintptr_t p, int n) const;
  std::string String() const;
};
using LabelRef = std::shared_ptr<Label>;

struct Operand;

// A base + index * scale + displacement address; registers absent are kind None.
struct MemoryAddress;

enum class AddressType : uint8_t { None = 0, Memory = 1, Offset = 2, Reference = 3 };

// The operand kinds.
enum class OperandKind : uint8_t {
  None, Reg8, Reg16, Reg32, Reg64, KReg, MMReg, XMMReg, YMMReg, ZMMReg,
  Imm, Rel, Label, Memory, Rounding, Exception,
};

class MemoryOperand;
using MemoryRef = std::shared_ptr<MemoryOperand>;

// One operand: a tagged value.
struct Operand {
  OperandKind kind = OperandKind::None;
  uint8_t reg = 0;   // register number, or the EVEX control
  Imm imm{0, 8};     // kind Imm
  int32_t rel = 0;   // kind Rel
  LabelRef label;    // kind Label
  MemoryRef mem;     // kind Memory

  Operand() = default;
  Operand(Register8 r) : kind(OperandKind::Reg8), reg(r.n) {}
  Operand(Register16 r) : kind(OperandKind::Reg16), reg(r.n) {}
  Operand(Register32 r) : kind(OperandKind::Reg32), reg(r.n) {}
  Operand(Register64 r) : kind(OperandKind::Reg64), reg(r.n) {}
  Operand(KRegister r) : kind(OperandKind::KReg), reg(r.n) {}
  Operand(MMRegister r) : kind(OperandKind::MMReg), reg(r.n) {}
  Operand(XMMRegister r) : kind(OperandKind::XMMReg), reg(r.n) {}
  Operand(YMMRegister r) : kind(OperandKind::YMMReg), reg(r.n) {}
  Operand(ZMMRegister r) : kind(OperandKind::ZMMReg), reg(r.n) {}
  Operand(RelativeOffset r) : kind(OperandKind::Rel), rel(r.v) {}
  Operand(RoundingControl c) : kind(OperandKind::Rounding), reg(static_cast<uint8_t>(c)) {}
  Operand(ExceptionControl c) : kind(OperandKind::Exception), reg(static_cast<uint8_t>(c)) {}
  Operand(LabelRef l) : kind(OperandKind::Label), label(std::move(l)) {}
  Operand(MemoryRef m) : kind(OperandKind::Memory), mem(std::move(m)) {}
  Operand(Imm i) : kind(OperandKind::Imm), imm(i) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Operand(T v) : kind(OperandKind::Imm), imm(Imm::Of(v)) {}

  bool IsRegister() const { return kind >= OperandKind::Reg8 && kind <= OperandKind::ZMMReg; }
};

struct MemoryAddress {
  Operand Base;   // a register or None
  Operand Index;  // a register or None
  uint8_t Scale = 0;
  int32_t Displacement = 0;

  bool isMemBase() const;
  bool isMem() const;
  void EnsureValid() const;
  std::string String() const;
};

struct RegisterMask {
  bool Z = false;
  KRegister K{0};
  std::string String() const;
};

struct Addressable {
  AddressType Type = AddressType::None;
  MemoryAddress Memory;
  RelativeOffset Offset{0};
  LabelRef Reference;
  std::string String() const;
};

class MemoryOperand {
 public:
  uint8_t Size = 0;  // 0 unsized, else 1, 2, 4, 8 or 16
  Addressable Addr;
  RegisterMask Mask;
  bool Masked = false;
  uint8_t Broadcast = 0;

  void EnsureValid() const;
  bool isMem() const;
  bool isSize(int n) const { return Size == 0 || Size == n; }
  std::string String() const;
};

LabelRef CreateLabel(std::string name);
MemoryRef CreateMemoryOperand();
// A memory operand over base + index * scale + displacement, validated.
MemoryRef Sib(Operand base, Operand index, uint8_t scale, int32_t disp);
MemoryRef Ptr(Operand base, int32_t disp);
// A RIP-relative reference to a label.
MemoryRef Ref(LabelRef l);
// An expression leaf whose value is the label's address; the leaf keeps the label alive until
// its tree is freed.
expr::Expr* AddressOf(LabelRef l);

// Operand classes.
bool isReg64(const Operand& v);
bool isMM(const Operand& v);
bool isXMM(const Operand& v);
bool isEVEXXMM(const Operand& v);
bool isEVEXYMM(const Operand& v);
bool isZMM(const Operand& v);
bool isIndexable(const Operand& v);
bool isLabel(const Operand& v);
bool isRel8(const Operand& v);
bool isRel32(const Operand& v);
bool isM(const Operand& v);
bool isM32(const Operand& v);
bool isM64(const Operand& v);
bool isM128(const Operand& v);
bool isInt(const Operand& v);
bool isImm16(const Operand& v);
bool isImm32(const Operand& v);
bool isImm64(const Operand& v);
bool isImmExt(const Operand& v, int ext, int64_t min, int64_t max);
bool isImm8Ext(const Operand& v, int ext);
bool isImm32Ext(const Operand& v, int ext);

}  // namespace brisa::loader::internal::asm_::x86_64
