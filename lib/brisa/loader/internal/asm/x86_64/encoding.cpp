// The byte-emitting primitives of an encoding form: scratch writes, immediates, REX prefixes and
// the ModRM / SIB / displacement rules of 64-bit mode.
#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/asm/x86_64/encoding.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::asm_::x86_64 {

int lcode(const Operand& v) {
  if (!v.IsRegister()) base::ThrowPanic("v is not a register");
  return v.reg & 7;
}

int hcode(const Operand& v) {
  if (!v.IsRegister()) base::ThrowPanic("v is not a register");
  return (v.reg >> 3) & 1;
}

int toHcodeOpt(const Operand& v) { return v.kind == OperandKind::None ? 0 : hcode(v); }

int64_t toImmAny(const Operand& v) {
  if (!isInt(v)) base::ThrowPanic("value is not an integer");
  return v.imm.Value();
}

int32_t relv(const Operand& v) {
  if (v.kind == OperandKind::Rel) return v.rel;
  if (v.kind == OperandKind::Label) return 0;
  base::ThrowPanic("invalid relative offset");
}

const Addressable& addr(const Operand& v) {
  if (v.kind != OperandKind::Memory) base::ThrowPanic("invalid memory operand type");
  const Addressable& a = v.mem->Addr;
  if (a.Type != AddressType::Memory && a.Type != AddressType::Offset &&
      a.Type != AddressType::Reference) {
    base::ThrowPanic("invalid memory operand type");
  }
  return a;
}

int _Encoding::encode(const Operands& v) {
  len = 0;
  encoder(*this, v);
  return len;
}

uint8_t* _Encoding::buf(int n) {
  if (len + n > static_cast<int>(bytes.size())) base::ThrowPanic("instruction too long");
  return bytes.data() + len;
}

void _Encoding::emit(uint8_t v) {
  *buf(1) = v;
  len += 1;
}

static void immN(_Encoding& e, int64_t v, int n) {
  uint8_t* p = e.buf(n);
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  e.len += n;
}

void _Encoding::imm1(int64_t v) { immN(*this, v, 1); }
void _Encoding::imm2(int64_t v) { immN(*this, v, 2); }
void _Encoding::imm4(int64_t v) { immN(*this, v, 4); }
void _Encoding::imm8(int64_t v) { immN(*this, v, 8); }

// X and B of a memory-like operand: from the index and base of a memory address, 0 for
// RIP-relative offsets and labels.
static bool memoryXB(const Operand& rm, int& x, int& b) {
  if (rm.kind == OperandKind::Label) {
    x = b = 0;
    return true;
  }
  if (rm.kind != OperandKind::Memory) return false;
  const Addressable& a = rm.mem->Addr;
  if (a.Type == AddressType::Memory) {
    x = toHcodeOpt(a.Memory.Index);
    b = toHcodeOpt(a.Memory.Base);
    return true;
  }
  if (a.Type == AddressType::Offset || a.Type == AddressType::Reference) {
    x = b = 0;
    return true;
  }
  return false;
}

void _Encoding::rexm(int w, int r, const Operand& rm) {
  if (r != 0 && r != 1) base::ThrowPanic("REX.R must be 0 or 1");
  if (w != 0 && w != 1) base::ThrowPanic("REX.W must be 0 or 1");
  int x = 0, b = 0;
  if (rm.kind == OperandKind::Rel) {
    x = b = 0;
  } else if (!memoryXB(rm, x, b)) {
    base::ThrowPanic("rm is expected to be a register or a memory address");
  }
  emit(static_cast<uint8_t>(0x40 | w << 3 | r << 2 | x << 1 | b));
}

void _Encoding::rexo(int r, const Operand& rm, bool force) {
  if (r != 0 && r != 1) base::ThrowPanic("REX.R must be 0 or 1");
  int x = 0, b = 0;
  if (rm.IsRegister()) {
    b = hcode(rm);
  } else if (rm.kind == OperandKind::Rel) {
    x = b = 0;
  } else if (!memoryXB(rm, x, b)) {
    base::ThrowPanic("rm is expected to be a register or a memory address");
  }
  if (force || r != 0 || x != 0 || b != 0) {
    emit(static_cast<uint8_t>(0x40 | r << 2 | x << 1 | b));
  }
}

static uint8_t modrm(int mod, int reg, int rm) {
  return static_cast<uint8_t>(mod << 6 | reg << 3 | rm);
}

static bool disp8(int32_t disp, int n, int32_t& out) {
  if (disp % n != 0) return false;
  int32_t d = disp / n;
  if (d < -128 || d > 127) return false;
  out = d;
  return true;
}

void _Encoding::mrsd(int reg, const Operand& rm, int n) {
  if (reg > 7) base::ThrowPanic("invalid register bits");
  if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16 && n != 32 && n != 64) {
    base::ThrowPanic("invalid displacement size");
  }
  if (rm.kind == OperandKind::Label) {
    emit(modrm(0, reg, 5));
    imm4(0);
    return;
  }
  if (rm.kind == OperandKind::Rel) {
    emit(modrm(0, reg, 5));
    imm4(rm.rel);
    return;
  }
  if (rm.kind != OperandKind::Memory) base::ThrowPanic("rm must be a memory address");
  const Addressable& a = rm.mem->Addr;
  if (a.Type == AddressType::Reference) {
    emit(modrm(0, reg, 5));
    imm4(0);
    return;
  }
  if (a.Type == AddressType::Offset) {
    emit(modrm(0, reg, 5));
    imm4(a.Offset.v);
    return;
  }
  if (a.Type != AddressType::Memory) base::ThrowPanic("rm must be a memory address");
  const MemoryAddress& m = a.Memory;
  bool hasBase = m.Base.kind != OperandKind::None;
  bool hasIndex = m.Index.kind != OperandKind::None;
  int32_t d8 = 0;
  if (!hasBase && !hasIndex) {
    emit(modrm(0, reg, 4));
    emit(0x25);
    imm4(m.Displacement);
    return;
  }
  if (!hasIndex && lcode(m.Base) != 4) {
    int base = lcode(m.Base);
    bool rbpOrR13 = m.Base.kind == OperandKind::Reg64 && (m.Base.reg == 5 || m.Base.reg == 13);
    if (m.Displacement == 0 && !rbpOrR13) {
      if (base == 5) {
        base::ThrowPanic("rbp/r13 is not encodable as a base register (interpreted as disp32 address)");
      }
      emit(modrm(0, reg, base));
    } else if (disp8(m.Displacement, n, d8)) {
      emit(modrm(1, reg, base));
      imm1(d8);
    } else {
      emit(modrm(2, reg, base));
      imm4(m.Displacement);
    }
    return;
  }
  if (hasIndex && m.Index.kind == OperandKind::Reg64 && m.Index.reg == 4) {
    base::ThrowPanic("rsp is not encodable as an index register (interpreted as no index)");
  }
  int scale;
  switch (m.Scale) {
    case 0:
    case 1: scale = 0; break;
    case 2: scale = 1; break;
    case 4: scale = 2; break;
    case 8: scale = 3; break;
    default: base::ThrowPanic("invalid scale value");
  }
  int index = hasIndex ? lcode(m.Index) : 4;
  if (!hasBase) {
    emit(modrm(0, reg, 4));
    emit(static_cast<uint8_t>(scale << 6 | index << 3 | 5));
    imm4(m.Displacement);
    return;
  }
  int base = lcode(m.Base);
  uint8_t sib = static_cast<uint8_t>(scale << 6 | index << 3 | base);
  if (m.Displacement == 0 && base != 5) {
    emit(modrm(0, reg, 4));
    emit(sib);
  } else if (disp8(m.Displacement, n, d8)) {
    emit(modrm(1, reg, 4));
    emit(sib);
    imm1(d8);
  } else {
    emit(modrm(2, reg, 4));
    emit(sib);
    imm4(m.Displacement);
  }
}

}  // namespace brisa::loader::internal::asm_::x86_64
