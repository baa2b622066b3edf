// The twelve instruction builders of the codec's own assembler: each appends the instruction and
// adds every encoding form whose operand classes match, in a fixed order; assembly emits the
// shortest (the earliest among equals).
#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/asm/x86_64/encoding.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::asm_::x86_64 {
namespace {

using P = std::array<uint8_t, 8>;
using D = InstructionDomain;

// Parameter bytes of the generic encoders.
enum : int { kPrefix = 0, kW, kMandatoryRex, kEscape, kOpcode, kDir, kDigit, kImm };
constexpr uint8_t kRM = 1;        // kDir: ModRM.reg holds dst, ModRM.rm holds src
constexpr uint8_t kMemIsDst = 1;  // kDir of the memory encoder

void prefixByte(_Encoding& e) {
  if (e.param[kPrefix] != 0) e.emit(e.param[kPrefix]);
}

void opcode(_Encoding& e) {
  if (e.param[kEscape]) e.emit(0x0F);
  e.emit(e.param[kOpcode]);
}

void immediate(_Encoding& e, const Operand& v) {
  switch (e.param[kImm]) {
    case 1: e.imm1(toImmAny(v)); break;
    case 2: e.imm2(toImmAny(v)); break;
    case 4: e.imm4(toImmAny(v)); break;
    case 8: e.imm8(toImmAny(v)); break;
    default: break;
  }
}

// Register to register: [P] REX(W, reg, 0, rm) [0F] op ModRM(3, reg, rm).
void encRR(_Encoding& e, const Operands& v) {
  const Operand& reg = e.param[kDir] == kRM ? v[1] : v[0];
  const Operand& rm = e.param[kDir] == kRM ? v[0] : v[1];
  prefixByte(e);
  int r = hcode(reg), b = hcode(rm), w = e.param[kW];
  if (e.param[kMandatoryRex] || w || r || b) e.emit(static_cast<uint8_t>(0x40 | w << 3 | r << 2 | b));
  opcode(e);
  e.emit(static_cast<uint8_t>(0xC0 | lcode(reg) << 3 | lcode(rm)));
}

// Immediate (or extension digit only) to a register: REX(W, 0, 0, dst) op ModRM(3, /d, dst) imm.
void encRI(_Encoding& e, const Operands& v) {
  const Operand& dst = e.param[kDir] == 2 ? v[0] : v[1];
  prefixByte(e);
  int b = hcode(dst), w = e.param[kW];
  if (e.param[kMandatoryRex] || w || b) e.emit(static_cast<uint8_t>(0x40 | w << 3 | b));
  opcode(e);
  e.emit(static_cast<uint8_t>(0xC0 | (e.param[kDigit] - 1) << 3 | lcode(dst)));
  immediate(e, v[0]);
}

// With memory: [P] REXm(W, reg) or [REXo(reg)] [0F] op mem(reg or /d) imm.
void encM(_Encoding& e, const Operands& v) {
  const Operand& mem = e.param[kDir] == kMemIsDst ? v[1] : v[0];
  const Operand& other = e.param[kDir] == kMemIsDst ? v[0] : v[1];
  bool digit = e.param[kDigit] != 0;
  int r = digit ? 0 : hcode(other);
  int reg = digit ? e.param[kDigit] - 1 : lcode(other);
  prefixByte(e);
  if (e.param[kMandatoryRex]) {
    e.rexm(e.param[kW], r, mem);
  } else {
    e.rexo(r, mem, false);
  }
  opcode(e);
  e.mrsd(reg, mem, 1);
  immediate(e, v[0]);
}

// 48 A id: the accumulator form.
void encAcc(_Encoding& e, const Operands& v) {
  e.emit(0x48);
  e.emit(e.param[kOpcode]);
  e.imm4(toImmAny(v[0]));
}

// REX(1, 0, 0, dst) B8+dst io.
void encMovAbs(_Encoding& e, const Operands& v) {
  e.emit(static_cast<uint8_t>(0x48 | hcode(v[1])));
  e.emit(static_cast<uint8_t>(0xB8 + lcode(v[1])));
  e.imm8(toImmAny(v[0]));
}

void encRet(_Encoding& e, const Operands&) { e.emit(0xC3); }
void encRetN(_Encoding& e, const Operands& v) {
  e.emit(0xC2);
  e.imm2(toImmAny(v[0]));
}

// Relative branches: param[kOpcode] the 1-byte form's opcode, param[kEscape] selects 0F op or op.
void encRel8(_Encoding& e, const Operands& v) {
  e.emit(e.param[kOpcode]);
  e.imm1(relv(v[0]));
}
void encRel32(_Encoding& e, const Operands& v) {
  opcode(e);
  e.imm4(relv(v[0]));
}

bool isRAX(const Operand& v) { return isReg64(v) && v.reg == 0; }

P rr(uint8_t prefix, uint8_t w, bool mandatory, bool escape, uint8_t op, uint8_t dir) {
  return P{prefix, w, static_cast<uint8_t>(mandatory), static_cast<uint8_t>(escape), op, dir, 0, 0};
}
P mem(uint8_t prefix, uint8_t w, bool mandatory, bool escape, uint8_t op, uint8_t dir,
      uint8_t digit = 0, uint8_t imm = 0) {
  return P{prefix, w, static_cast<uint8_t>(mandatory), static_cast<uint8_t>(escape), op, dir,
           digit, imm};
}
P ri(uint8_t op, uint8_t digit, uint8_t imm) { return P{0, 1, 1, 0, op, 0, digit, imm}; }

void addForm(Instruction* p, D domain, _Encoding::Encoder enc, P param, int flags = 0) {
  p->setDomain(domain);
  p->add(flags, enc, param);
}

Operands args(std::initializer_list<Operand> ops) {
  Operands a{};
  int i = 0;
  for (const Operand& o : ops) a[i++] = o;
  return a;
}

}  // namespace

[[noreturn]] void invalidOperands(const std::string& name) {
  base::ThrowPanic("invalid operands for " + name);
}

// Adds an MMX or SSE form that needs a feature, after the feature check.
void Program::gated(Instruction* p, ISA isa, bool match, _Encoding::Encoder enc,
                    const std::array<uint8_t, 8>& param) {
  if (!match) return;
  require(isa);
  addForm(p, D::DomainMMXSSE, enc, param);
}

Instruction* Program::arith(const char* name, uint8_t a, uint8_t d, uint8_t mr, uint8_t rm,
                            Operand src, Operand dst) {
  Instruction* p = alloc(name, 2, args({src, dst}));
  const D g = D::DomainGeneric;
  uint8_t digit = static_cast<uint8_t>(d + 1);
  if (isImm32(src) && isRAX(dst)) addForm(p, g, encAcc, P{0, 0, 0, 0, a, 0, 0, 0});
  if (isImm8Ext(src, 8) && isReg64(dst)) addForm(p, g, encRI, ri(0x83, digit, 1));
  if (isImm32Ext(src, 8) && isReg64(dst)) addForm(p, g, encRI, ri(0x81, digit, 4));
  if (isReg64(src) && isReg64(dst)) {
    addForm(p, g, encRR, rr(0, 1, true, false, mr, 0));
    addForm(p, g, encRR, rr(0, 1, true, false, rm, kRM));
  }
  if (isM64(src) && isReg64(dst)) addForm(p, g, encM, mem(0, 1, true, false, rm, 0));
  if (isImm8Ext(src, 8) && isM64(dst)) addForm(p, g, encM, mem(0, 1, true, false, 0x83, kMemIsDst, digit, 1));
  if (isImm32Ext(src, 8) && isM64(dst)) addForm(p, g, encM, mem(0, 1, true, false, 0x81, kMemIsDst, digit, 4));
  if (isReg64(src) && isM64(dst)) addForm(p, g, encM, mem(0, 1, true, false, mr, kMemIsDst));
  if (p->len == 0) invalidOperands(name);
  return p;
}

Instruction* Program::ADDQ(Operand src, Operand dst) {
  return arith("ADDQ", 0x05, 0, 0x01, 0x03, std::move(src), std::move(dst));
}
Instruction* Program::SUBQ(Operand src, Operand dst) {
  return arith("SUBQ", 0x2D, 5, 0x29, 0x2B, std::move(src), std::move(dst));
}
Instruction* Program::CMPQ(Operand src, Operand dst) {
  return arith("CMPQ", 0x3D, 7, 0x39, 0x3B, std::move(src), std::move(dst));
}

Instruction* Program::MOVQ(Operand src, Operand dst) {
  Instruction* p = alloc("MOVQ", 2, args({src, dst}));
  const D g = D::DomainGeneric;
  if (isImm32Ext(src, 8) && isReg64(dst)) addForm(p, g, encRI, ri(0xC7, 1, 4));
  if (isImm64(src) && isReg64(dst)) addForm(p, g, encMovAbs, P{});
  if (isReg64(src) && isReg64(dst)) {
    addForm(p, g, encRR, rr(0, 1, true, false, 0x89, 0));
    addForm(p, g, encRR, rr(0, 1, true, false, 0x8B, kRM));
  }
  if (isM64(src) && isReg64(dst)) addForm(p, g, encM, mem(0, 1, true, false, 0x8B, 0));
  if (isImm32Ext(src, 8) && isM64(dst)) addForm(p, g, encM, mem(0, 1, true, false, 0xC7, kMemIsDst, 1, 4));
  if (isReg64(src) && isM64(dst)) addForm(p, g, encM, mem(0, 1, true, false, 0x89, kMemIsDst));
  auto mmx = [&](bool match, _Encoding::Encoder enc, P param) { gated(p, ISA_MMX, match, enc, param); };
  mmx(isMM(src) && isReg64(dst), encRR, rr(0, 1, true, true, 0x7E, 0));
  mmx(isReg64(src) && isMM(dst), encRR, rr(0, 1, true, true, 0x6E, kRM));
  mmx(isMM(src) && isMM(dst), encRR, rr(0, 0, false, true, 0x6F, kRM));
  mmx(isMM(src) && isMM(dst), encRR, rr(0, 0, false, true, 0x7F, 0));
  mmx(isM64(src) && isMM(dst), encM, mem(0, 0, false, true, 0x6F, 0));
  mmx(isM64(src) && isMM(dst), encM, mem(0, 1, true, true, 0x6E, 0));
  mmx(isMM(src) && isM64(dst), encM, mem(0, 0, false, true, 0x7F, kMemIsDst));
  mmx(isMM(src) && isM64(dst), encM, mem(0, 1, true, true, 0x7E, kMemIsDst));
  auto sse2 = [&](bool match, _Encoding::Encoder enc, P param) { gated(p, ISA_SSE2, match, enc, param); };
  sse2(isXMM(src) && isReg64(dst), encRR, rr(0x66, 1, true, true, 0x7E, 0));
  sse2(isReg64(src) && isXMM(dst), encRR, rr(0x66, 1, true, true, 0x6E, kRM));
  sse2(isXMM(src) && isXMM(dst), encRR, rr(0xF3, 0, false, true, 0x7E, kRM));
  sse2(isXMM(src) && isXMM(dst), encRR, rr(0x66, 0, false, true, 0xD6, 0));
  sse2(isM64(src) && isXMM(dst), encM, mem(0xF3, 0, false, true, 0x7E, 0));
  sse2(isM64(src) && isXMM(dst), encM, mem(0x66, 1, true, true, 0x6E, 0));
  sse2(isXMM(src) && isM64(dst), encM, mem(0x66, 0, false, true, 0xD6, kMemIsDst));
  sse2(isXMM(src) && isM64(dst), encM, mem(0x66, 1, true, true, 0x7E, kMemIsDst));
  if (p->len == 0) invalidOperands("MOVQ");
  return p;
}

Instruction* Program::movs(const char* name, ISA isa, uint8_t prefix, bool m64, Operand src,
                           Operand dst) {
  Instruction* p = alloc(name, 2, args({src, dst}));
  auto isMem = [&](const Operand& v) { return m64 ? isM64(v) : isM32(v); };
  auto form = [&](bool match, _Encoding::Encoder enc, P param) { gated(p, isa, match, enc, param); };
  form(isXMM(src) && isXMM(dst), encRR, rr(prefix, 0, false, true, 0x10, kRM));
  form(isXMM(src) && isXMM(dst), encRR, rr(prefix, 0, false, true, 0x11, 0));
  form(isMem(src) && isXMM(dst), encM, mem(prefix, 0, false, true, 0x10, 0));
  form(isXMM(src) && isMem(dst), encM, mem(prefix, 0, false, true, 0x11, kMemIsDst));
  if (p->len == 0) invalidOperands(name);
  return p;
}

Instruction* Program::MOVSD(Operand src, Operand dst) {
  return movs("MOVSD", ISA_SSE2, 0xF2, true, std::move(src), std::move(dst));
}
Instruction* Program::MOVSS(Operand src, Operand dst) {
  return movs("MOVSS", ISA_SSE, 0xF3, false, std::move(src), std::move(dst));
}

Instruction* Program::XORPS(Operand src, Operand dst) {
  Instruction* p = alloc("XORPS", 2, args({src, dst}));
  gated(p, ISA_SSE, isXMM(src) && isXMM(dst), encRR, rr(0, 0, false, true, 0x57, kRM));
  gated(p, ISA_SSE, isM128(src) && isXMM(dst), encM, mem(0, 0, false, true, 0x57, 0));
  if (p->len == 0) invalidOperands("XORPS");
  return p;
}

Instruction* Program::LEAQ(Operand src, Operand dst) {
  Instruction* p = alloc("LEAQ", 2, args({src, dst}));
  if (isM(src) && isReg64(dst)) addForm(p, D::DomainGeneric, encM, mem(0, 1, true, false, 0x8D, 0));
  if (p->len == 0) invalidOperands("LEAQ");
  return p;
}

Instruction* Program::CALLQ(Operand target) {
  Instruction* p = alloc("CALLQ", 1, args({target}));
  // The register form: kDir 2 takes the register from the first operand.
  if (isReg64(target)) addForm(p, D::DomainGeneric, encRI, P{0, 0, 0, 0, 0xFF, 2, 3, 0});
  if (isM64(target)) addForm(p, D::DomainGeneric, encM, mem(0, 0, false, false, 0xFF, 0, 3));
  if (p->len == 0) invalidOperands("CALLQ");
  return p;
}

Instruction* Program::jump(const char* name, bool cond, Operand target) {
  Instruction* p = alloc(name, 1, args({target}));
  p->setBranch(cond ? _BranchType::_B_conditional : _BranchType::_B_unconditional);
  P shortForm{0, 0, 0, 0, static_cast<uint8_t>(cond ? 0x76 : 0xEB), 0, 0, 0};
  P longForm = cond ? P{0, 0, 0, 1, 0x86, 0, 0, 0} : P{0, 0, 0, 0, 0xE9, 0, 0, 0};
  const D g = D::DomainGeneric;
  if (isRel8(target)) addForm(p, g, encRel8, shortForm);
  if (isRel32(target)) addForm(p, g, encRel32, longForm);
  if (isLabel(target)) {
    p->add(_F_rel1, encRel8, shortForm);
    p->add(_F_rel4, encRel32, longForm);
  }
  if (p->len == 0) invalidOperands(name);
  return p;
}

Instruction* Program::JMP(Operand target) { return jump("JMP", false, std::move(target)); }
Instruction* Program::JBE(Operand target) { return jump("JBE", true, std::move(target)); }

Instruction* Program::RET(std::vector<Operand> ops) {
  if (ops.size() > 1) base::ThrowPanic("instruction RET takes 0 or 1 operands");
  Operands a{};
  if (!ops.empty()) a[0] = ops[0];
  Instruction* p = alloc("RET", static_cast<int>(ops.size()), a);
  if (ops.empty()) addForm(p, D::DomainGeneric, encRet, P{});
  if (ops.size() == 1 && isImm16(ops[0])) addForm(p, D::DomainGeneric, encRetN, P{});
  if (p->len == 0) invalidOperands("RET");
  return p;
}

}  // namespace brisa::loader::internal::asm_::x86_64
