// Programs of the codec's own x86-64 assembler: the instruction list with its candidate encoding
// forms, pseudo-instructions, labels, the processor-feature set (Arch) and Assemble, which sizes
// branches, resolves labels and emits the machine code. A Program, its instructions and labels
// belong to the one thread that builds and assembles them; DefaultArch is read-only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/brisa/loader/internal/asm/x86_64/operands.h"

namespace brisa::loader::internal::asm_::x86_64 {

// A set of processor features, one bit each (bits 0..54 in the manual's usual order).
using ISA = uint64_t;
inline constexpr ISA ISA_MMX = ISA(1) << 11;
inline constexpr ISA ISA_SSE = ISA(1) << 16;
inline constexpr ISA ISA_SSE2 = ISA(1) << 17;
inline constexpr ISA ISA_ALL = ~ISA(0);
// The display text of a single named feature, else "(invalid: %#x)".
std::string ISAString(ISA isa);

class Program;

class Arch {
 public:
  bool HasISA(ISA isa) const { return (isa_ & isa) != 0; }
  Arch& EnableISA(ISA isa) {
    isa_ |= isa;
    return *this;
  }
  std::unique_ptr<Program> CreateProgram() const;

 private:
  friend Arch CreateArch();
  friend Arch EmptyArch();
  ISA isa_ = 0;
};
// A new Arch with every feature.
Arch CreateArch();
// An Arch with no feature (for checking the feature gate).
Arch EmptyArch();
// The Arch with every feature, made once.
const Arch& DefaultArch();

inline constexpr int _N_args = 5;
inline constexpr int _N_forms = 23;
inline constexpr int _F_rel1 = 1;
inline constexpr int _F_rel4 = 2;
inline constexpr int _N_near = 2;
inline constexpr int _N_far_cond = 6;
inline constexpr int _N_far_uncond = 5;

using Operands = std::array<Operand, _N_args>;

// One candidate form: its flags, a 16-byte scratch and its encoder. The encoder's eight bytes of
// parameters (opcodes, extension digits, prefixes) come with the form.
struct _Encoding {
  using Encoder = void (*)(_Encoding& e, const Operands& v);
  int len = 0;
  int flags = 0;
  std::array<uint8_t, 16> bytes{};
  std::array<uint8_t, 8> param{};
  Encoder encoder = nullptr;

  int encode(const Operands& v);
  // Primitives of the form encoders.
  uint8_t* buf(int n);
  void emit(uint8_t v);
  void imm1(int64_t v);
  void imm2(int64_t v);
  void imm4(int64_t v);
  void imm8(int64_t v);
  void rexm(int w, int r, const Operand& rm);
  void rexo(int r, const Operand& rm, bool force);
  void mrsd(int reg, const Operand& rm, int n);
};

enum class _BranchType : uint8_t { _B_none = 0, _B_conditional = 1, _B_unconditional = 2 };
enum class InstructionDomain : uint8_t {
  DomainGeneric = 0, DomainMMXSSE, DomainAVX, DomainFMA, DomainCrypto, DomainMask,
  DomainAMDSpecific, DomainMisc, DomainPseudo,
};
enum class _PseudoType : int {
  _PseudoNop = 1, _PseudoByte, _PseudoWord, _PseudoLong, _PseudoQuad, _PseudoData, _PseudoAlign,
};
std::string String(_PseudoType t);

struct _Pseudo {
  int kind = 0;  // a _PseudoType, 0 for a machine instruction
  std::vector<uint8_t> data;
  uint64_t uint = 0;
  expr::Expr* expr = nullptr;  // owned
};

class Instruction {
 public:
  Instruction() = default;
  ~Instruction();
  Instruction(const Instruction&) = delete;
  Instruction& operator=(const Instruction&) = delete;

  const std::string& Name() const { return name_; }
  InstructionDomain Domain() const { return domain; }
  std::vector<Operand> GetOperands() const { return {argv.begin(), argv.begin() + argc}; }
  uintptr_t PC() const { return pc; }
  int NB() const { return nb; }
  // Legacy prefixes, chained.
  Instruction* CS() { return addPrefix(0x2E); }
  Instruction* DS() { return addPrefix(0x3E); }
  Instruction* ES() { return addPrefix(0x26); }
  Instruction* FS() { return addPrefix(0x64); }
  Instruction* GS() { return addPrefix(0x65); }
  Instruction* SS() { return addPrefix(0x36); }
  Instruction* LOCK() { return addPrefix(0xF0); }

  // Appends a candidate form (at most 23).
  void add(int flags, _Encoding::Encoder enc, std::array<uint8_t, 8> param = {});
  void setDomain(InstructionDomain d) { domain = d; }
  void setBranch(_BranchType b) { branch = b; }
  // Encodes into out (or, with none, only sizes); sets and returns nb.
  int encode(std::vector<uint8_t>* out);

 private:
  friend class Program;
  Instruction* addPrefix(uint8_t b) {
    prefix.push_back(b);
    return this;
  }
  int encodePseudo(std::vector<uint8_t>* out);

  uintptr_t pc = 0;
  int nb = 0;
  int len = 0;
  int argc = 0;
  std::string name_;
  Operands argv{};
  std::array<_Encoding, _N_forms> forms{};
  _Pseudo pseudo;
  _BranchType branch = _BranchType::_B_none;
  InstructionDomain domain = InstructionDomain::DomainGeneric;
  std::vector<uint8_t> prefix;
};

class Program {
 public:
  explicit Program(const Arch& arch) : arch_(arch) {}

  // Marks the position of whatever is appended next; panics when already linked.
  void Link(const LabelRef& l);
  // The machine code of the program laid out from address pc.
  std::vector<uint8_t> Assemble(uintptr_t pc);

  // Data directives (their expressions are owned by the directive).
  Instruction* Byte(expr::Expr* e) { return pseudoExpr(_PseudoType::_PseudoByte, e); }
  Instruction* Word(expr::Expr* e) { return pseudoExpr(_PseudoType::_PseudoWord, e); }
  Instruction* Long(expr::Expr* e) { return pseudoExpr(_PseudoType::_PseudoLong, e); }
  Instruction* Quad(expr::Expr* e) { return pseudoExpr(_PseudoType::_PseudoQuad, e); }
  Instruction* Data(std::vector<uint8_t> data);
  Instruction* Align(uint64_t align, expr::Expr* fill);

  // The instruction builders (operands in source, destination order).
  Instruction* ADDQ(Operand src, Operand dst);
  Instruction* SUBQ(Operand src, Operand dst);
  Instruction* CMPQ(Operand src, Operand dst);
  Instruction* MOVQ(Operand src, Operand dst);
  Instruction* MOVSD(Operand src, Operand dst);
  Instruction* MOVSS(Operand src, Operand dst);
  Instruction* XORPS(Operand src, Operand dst);
  Instruction* LEAQ(Operand src, Operand dst);
  Instruction* CALLQ(Operand target);
  Instruction* JMP(Operand target);
  Instruction* JBE(Operand target);
  Instruction* RET(std::vector<Operand> ops = {});

  // Within the package.
  Instruction* alloc(std::string name, int argc, const Operands& argv);
  Instruction* pseudo(_PseudoType kind);
  void require(ISA isa) const;

 private:
  Instruction* pseudoExpr(_PseudoType kind, expr::Expr* e);
  Instruction* arith(const char* name, uint8_t a, uint8_t digit, uint8_t mr, uint8_t rm,
                     Operand src, Operand dst);
  Instruction* movs(const char* name, ISA isa, uint8_t prefix, bool m64, Operand src, Operand dst);
  Instruction* jump(const char* name, bool cond, Operand target);
  void gated(Instruction* p, ISA isa, bool match, _Encoding::Encoder enc,
             const std::array<uint8_t, 8>& param);

  Arch arch_;
  std::vector<std::unique_ptr<Instruction>> list_;
};

// Panics with the builder's text when no form fits (the instruction stays appended).
[[noreturn]] void invalidOperands(const std::string& name);

}  // namespace brisa::loader::internal::asm_::x86_64
