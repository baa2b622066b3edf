// Operand construction, validation, classes and text forms of the codec's own assembler.
#include "lib/brisa/loader/internal/asm/x86_64/operands.h"

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::asm_::x86_64 {
namespace {

constexpr uint32_t _Sizes = 0x10117;  // {0, 1, 2, 4, 8, 16}
constexpr uint32_t _Scales = 0x117;   // {0, 1, 2, 4, 8}

bool inSet(uint32_t set, unsigned v) { return v < 32 && ((set >> v) & 1) != 0; }

const char* const kReg64Names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                     "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

std::string regName(const Operand& r) {
  switch (r.kind) {
    case OperandKind::Reg64: return String(Register64{r.reg});
    case OperandKind::KReg: return String(KRegister{r.reg});
    case OperandKind::XMMReg: return String(XMMRegister{r.reg});
    default: return "???";
  }
}

}  // namespace

std::string String(Register64 r) { return r.n < 16 ? kReg64Names[r.n] : "???"; }
std::string String(KRegister r) { return r.n < 8 ? "k" + std::to_string(r.n) : "???"; }
std::string String(XMMRegister r) { return r.n < 32 ? "xmm" + std::to_string(r.n) : "???"; }

std::string String(RelativeOffset r) {
  return r.v == 0 ? std::string("(%rip)") : base::Sprintf("%d(%%rip)", r.v);
}

int64_t Imm::Value() const {
  switch (width) {
    case 8: return raw;
    case 4: return static_cast<int32_t>(raw);
    case 2: return static_cast<int16_t>(raw);
    default: return static_cast<int8_t>(raw);
  }
}

std::pair<int64_t, base::Error> Label::Evaluate() const {
  if (Dest == nullptr) return {0, base::New("unresolved label: " + Name)};
  return {static_cast<int64_t>(Dest->PC()), nullptr};
}

RelativeOffset Label::offset(uintptr_t p, int n) const {
  if (Dest == nullptr) base::ThrowPanic("unresolved label: " + Name);
  return RelativeOffset{static_cast<int32_t>(static_cast<int64_t>(Dest->PC()) -
                                             static_cast<int64_t>(p) - n)};
}

std::string Label::String() const {
  if (Dest == nullptr) return base::Sprintf("%s(%%rip)", Name);
  return base::Sprintf("%s(%%rip)", Name) + "@" + base::Sprintf("%#x", uint64_t(Dest->PC()));
}

bool MemoryAddress::isMemBase() const {
  bool baseOk = Base.kind == OperandKind::None || Base.kind == OperandKind::Reg64;
  bool indexMatchesScale = (Index.kind == OperandKind::None) == (Scale == 0);
  return baseOk && indexMatchesScale && inSet(_Scales, Scale);
}

bool MemoryAddress::isMem() const {
  return isMemBase() && (Index.kind == OperandKind::None || Index.kind == OperandKind::Reg64);
}

void MemoryAddress::EnsureValid() const {
  if (!isMemBase() || (Index.kind != OperandKind::None && !isIndexable(Index))) {
    base::ThrowPanic("not a valid memory address");
  }
}

std::string MemoryAddress::String() const {
  std::string s;
  if (Displacement != 0) s += std::to_string(Displacement);
  s += "(";
  if (Base.kind != OperandKind::None) s += "%" + regName(Base);
  if (Index.kind != OperandKind::None) {
    s += ",%" + regName(Index);
    if (Scale > 1) s += "," + std::to_string(Scale);
  }
  return s + ")";
}

std::string RegisterMask::String() const {
  return Z ? base::Sprintf("{%%%s}{z}", x86_64::String(K)) : base::Sprintf("{%%%s}", x86_64::String(K));
}

std::string Addressable::String() const {
  switch (Type) {
    case AddressType::None: return "(not addressable)";
    case AddressType::Memory: return Memory.String();
    case AddressType::Offset: return x86_64::String(Offset);
    case AddressType::Reference: return Reference->String();
  }
  return "(invalid addressable)";
}

void MemoryOperand::EnsureValid() const {
  switch (Addr.Type) {
    case AddressType::None:
    case AddressType::Offset:
    case AddressType::Reference: break;
    case AddressType::Memory: Addr.Memory.EnsureValid(); break;
    default: base::ThrowPanic("invalid address type");
  }
  if (!inSet(_Sizes, Size)) base::ThrowPanic("invalid memory operand size");
  if (!inSet(_Sizes, Broadcast)) base::ThrowPanic("invalid memory operand broadcast");
}

bool MemoryOperand::isMem() const {
  if (!inSet(_Sizes, Broadcast)) return false;
  switch (Addr.Type) {
    case AddressType::Memory: return Addr.Memory.isMem();
    case AddressType::Offset:
    case AddressType::Reference: return true;
    default: return false;
  }
}

std::string MemoryOperand::String() const {
  std::string s = Addr.String();
  if (Masked) s += Mask.String();
  if (Broadcast != 0) s += base::Sprintf("{1to%d}", Broadcast);
  return s;
}

LabelRef CreateLabel(std::string name) { return std::make_shared<Label>(std::move(name)); }
MemoryRef CreateMemoryOperand() { return std::make_shared<MemoryOperand>(); }

MemoryRef Sib(Operand base, Operand index, uint8_t scale, int32_t disp) {
  MemoryRef m = CreateMemoryOperand();
  m->Addr.Type = AddressType::Memory;
  m->Addr.Memory = MemoryAddress{std::move(base), std::move(index), scale, disp};
  m->EnsureValid();
  return m;
}

MemoryRef Ptr(Operand base, int32_t disp) { return Sib(std::move(base), Operand{}, 0, disp); }

MemoryRef Ref(LabelRef l) {
  MemoryRef m = CreateMemoryOperand();
  m->Addr.Type = AddressType::Reference;
  m->Addr.Reference = std::move(l);
  return m;
}

namespace {
// A label held by an expression: freeing the tree drops the reference.
class LabelTerm : public expr::Term {
 public:
  explicit LabelTerm(LabelRef l) : l_(std::move(l)) {}
  std::pair<int64_t, base::Error> Evaluate() const override { return l_->Evaluate(); }
  void Free() override { delete this; }

 private:
  LabelRef l_;
};
}  // namespace

expr::Expr* AddressOf(LabelRef l) { return expr::Ref(new LabelTerm(std::move(l))); }

bool isReg64(const Operand& v) { return v.kind == OperandKind::Reg64; }
bool isMM(const Operand& v) { return v.kind == OperandKind::MMReg; }
bool isXMM(const Operand& v) { return v.kind == OperandKind::XMMReg && v.reg < 16; }
bool isEVEXXMM(const Operand& v) { return v.kind == OperandKind::XMMReg; }
bool isEVEXYMM(const Operand& v) { return v.kind == OperandKind::YMMReg; }
bool isZMM(const Operand& v) { return v.kind == OperandKind::ZMMReg; }
bool isIndexable(const Operand& v) {
  return isZMM(v) || isReg64(v) || isEVEXXMM(v) || isEVEXYMM(v);
}
bool isLabel(const Operand& v) { return v.kind == OperandKind::Label; }
bool isRel8(const Operand& v) { return v.kind == OperandKind::Rel && v.rel >= -128 && v.rel <= 127; }
bool isRel32(const Operand& v) { return v.kind == OperandKind::Rel; }
bool isM(const Operand& v) {
  return v.kind == OperandKind::Memory && v.mem->isMem() && v.mem->Broadcast == 0 &&
         !v.mem->Masked;
}
bool isM32(const Operand& v) { return isM(v) && v.mem->isSize(4); }
bool isM64(const Operand& v) { return isM(v) && v.mem->isSize(8); }
bool isM128(const Operand& v) { return isM(v) && v.mem->isSize(16); }

bool isInt(const Operand& v) { return v.kind == OperandKind::Imm; }
static bool inRange(const Operand& v, int64_t low, int64_t high) {
  return isInt(v) && v.imm.Value() >= low && v.imm.Value() <= high;
}
bool isImm16(const Operand& v) { return inRange(v, -32768, 65535); }
bool isImm32(const Operand& v) { return inRange(v, INT32_MIN, INT32_MAX); }
bool isImm64(const Operand& v) { return isInt(v); }

bool isImmExt(const Operand& v, int ext, int64_t min, int64_t max) {
  if (ext < 0) base::ThrowPanic("negative immediate extension");
  if (!isInt(v)) return false;
  int64_t x = v.imm.Value();
  // w = 2^(8*ext), 0 when that reaches 64 bits; compare in unsigned arithmetic so the wrap of
  // w + min matches the 64-bit pattern.
  uint64_t w = 8 * ext >= 64 ? 0 : (uint64_t(1) << (8 * ext));
  if (w != 0 && static_cast<int64_t>(w + static_cast<uint64_t>(min)) <= x &&
      x < static_cast<int64_t>(w)) {
    return true;
  }
  return min <= x && x <= max;
}
bool isImm8Ext(const Operand& v, int ext) { return isImmExt(v, ext, -128, 127); }
bool isImm32Ext(const Operand& v, int ext) { return isImmExt(v, ext, INT32_MIN, INT32_MAX); }

}  // namespace brisa::loader::internal::asm_::x86_64
