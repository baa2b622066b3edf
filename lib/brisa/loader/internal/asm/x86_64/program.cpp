// Programs of the codec's own assembler: instruction records, directives, feature gating and the
// four assembly passes (estimate, shorten branches, link, emit).
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"

namespace brisa::loader::internal::asm_::x86_64 {
namespace {

const char* const _ISA_NAMES[] = {
    "CPUID", "RDTSC", "RDTSCP", "CMOV", "MOVBE", "POPCNT", "LZCNT", "TBM", "BMI", "BMI2", "ADX",
    "MMX", "MMX+", "FEMMS", "3dnow!", "3dnow!+", "SSE", "SSE2", "SSE3", "SSSE3", "SSE4A",
    "SSE4.1", "SSE4.2", "FMA3", "FMA4", "XOP", "F16C", "AVX", "AVX2", "AVX512F", "AVX512BW",
    "AVX512DQ", "AVX512VL", "AVX512PF", "AVX512ER", "AVX512CD", "AVX512VBMI", "AVX512IFMA",
    "AVX512VPOPCNTDQ", "AVX512_4VNNIW", "AVX512_4FMAPS", "PREFETCH", "PREFETCHW", "PREFETCHWT1",
    "CLFLUSH", "CLFLUSHOPT", "CLWB", "CLZERO", "RDRAND", "RDSEED", "PCLMULQDQ", "AES", "SHA",
    "MONITOR", "MONITORX"};
constexpr int kNamedISAs = sizeof(_ISA_NAMES) / sizeof(_ISA_NAMES[0]);
static_assert(kNamedISAs == 55);

const char* const kPseudoNames[] = {".nop", ".byte", ".word", ".long", ".quad", ".data", ".align"};

bool ispow2(uint64_t v) { return (v & (v - 1)) == 0; }

uintptr_t align(uintptr_t v, int n) { return (((v - 1) >> n) + 1) << n; }

int log2of(uint64_t v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

void appendLE(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int64_t evalChecked(const expr::Expr* e, int64_t low, int64_t high, bool check) {
  auto [v, err] = e->Evaluate();
  if (err) base::ThrowPanic(err);
  if (check && (v < low || v > high)) {
    base::ThrowPanic(base::Sprintf("expression out of range [%d, %d]: %d", low, high, v));
  }
  return v;
}

int branchSize(_BranchType b) {
  switch (b) {
    case _BranchType::_B_conditional: return _N_far_cond;
    case _BranchType::_B_unconditional: return _N_far_uncond;
    case _BranchType::_B_none: base::ThrowPanic("p is not a branch");
  }
  base::ThrowPanic("invalid instruction");
}

}  // namespace

std::string ISAString(ISA isa) {
  for (int i = 0; i < kNamedISAs; ++i) {
    if (isa == (ISA(1) << i)) return _ISA_NAMES[i];
  }
  return base::Sprintf("(invalid: %#x)", isa);
}

Arch CreateArch() {
  Arch a;
  a.isa_ = ISA_ALL;
  return a;
}

Arch EmptyArch() { return Arch(); }

const Arch& DefaultArch() {
  static const Arch a = CreateArch();
  return a;
}

std::unique_ptr<Program> Arch::CreateProgram() const { return std::make_unique<Program>(*this); }

std::string String(_PseudoType t) {
  int k = static_cast<int>(t);
  if (k < 1 || k > 7) base::ThrowPanic("unreachable");
  return kPseudoNames[k - 1];
}

Instruction::~Instruction() {
  if (pseudo.expr != nullptr) pseudo.expr->Free();
}

void Instruction::add(int flags, _Encoding::Encoder enc, std::array<uint8_t, 8> param) {
  if (len >= _N_forms) base::ThrowPanic("too many encoding forms");
  forms[len].flags = flags;
  forms[len].encoder = enc;
  forms[len].param = param;
  ++len;
}

int Instruction::encodePseudo(std::vector<uint8_t>* out) {
  bool emit = out != nullptr;
  switch (static_cast<_PseudoType>(pseudo.kind)) {
    case _PseudoType::_PseudoNop: return 0;
    case _PseudoType::_PseudoByte:
      if (emit) appendLE(*out, evalChecked(pseudo.expr, -128, 255, true), 1);
      return 1;
    case _PseudoType::_PseudoWord:
      if (emit) appendLE(*out, evalChecked(pseudo.expr, -32768, 65535, true), 2);
      return 2;
    case _PseudoType::_PseudoLong:
      if (emit) appendLE(*out, evalChecked(pseudo.expr, INT32_MIN, UINT32_MAX, true), 4);
      return 4;
    case _PseudoType::_PseudoQuad:
      if (emit) appendLE(*out, evalChecked(pseudo.expr, 0, 0, false), 8);
      return 8;
    case _PseudoType::_PseudoData:
      if (emit) out->insert(out->end(), pseudo.data.begin(), pseudo.data.end());
      return static_cast<int>(pseudo.data.size());
    case _PseudoType::_PseudoAlign: {
      if (!ispow2(pseudo.uint)) {
        base::ThrowPanic(base::Sprintf("alignment should be a power of 2, not %d", pseudo.uint));
      }
      // An alignment of 0 pads nothing.
      int n = pseudo.uint == 0 ? 0 : static_cast<int>(align(pc, log2of(pseudo.uint)) - pc);
      if (emit) {
        int64_t fill = pseudo.expr ? evalChecked(pseudo.expr, -128, 255, true) : 0;
        out->resize(out->size() + n);
        std::memset(out->data() + out->size() - n, static_cast<int>(fill & 0xFF), n);
      }
      return n;
    }
  }
  base::ThrowPanic("invalid pseudo instruction");
}

int Instruction::encode(std::vector<uint8_t>* out) {
  int n = static_cast<int>(prefix.size());
  if (out != nullptr) out->insert(out->end(), prefix.begin(), prefix.end());
  if (pseudo.kind != 0) {
    nb = n + encodePseudo(out);
    return nb;
  }
  int best = -1;
  int bestLen = 0;
  for (int i = 0; i < len; ++i) {
    _Encoding& f = forms[i];
    bool ok = (f.flags & _F_rel1) ? isRel8(argv[0])
              : (f.flags & _F_rel4) ? (isRel32(argv[0]) || isLabel(argv[0]))
                                    : true;
    if (!ok) continue;
    int l = f.encode(argv);
    if (best < 0 || l < bestLen) {
      best = i;
      bestLen = l;
    }
  }
  if (best < 0) base::ThrowPanic("no encoding form fits the operands of " + name_);
  if (out != nullptr) {
    out->insert(out->end(), forms[best].bytes.begin(), forms[best].bytes.begin() + bestLen);
  }
  nb = n + bestLen;
  return nb;
}

Instruction* Program::alloc(std::string name, int argc, const Operands& argv) {
  auto ins = std::make_unique<Instruction>();
  ins->name_ = std::move(name);
  ins->argc = argc;
  ins->argv = argv;
  list_.push_back(std::move(ins));
  return list_.back().get();
}

Instruction* Program::pseudo(_PseudoType kind) {
  Instruction* p = alloc(String(kind), 0, Operands{});
  p->domain = InstructionDomain::DomainPseudo;
  p->pseudo.kind = static_cast<int>(kind);
  return p;
}

Instruction* Program::pseudoExpr(_PseudoType kind, expr::Expr* e) {
  Instruction* p = pseudo(kind);
  p->pseudo.expr = e;
  return p;
}

Instruction* Program::Data(std::vector<uint8_t> data) {
  Instruction* p = pseudo(_PseudoType::_PseudoData);
  p->pseudo.data = std::move(data);
  return p;
}

Instruction* Program::Align(uint64_t a, expr::Expr* fill) {
  Instruction* p = pseudoExpr(_PseudoType::_PseudoAlign, fill);
  p->pseudo.uint = a;
  return p;
}

void Program::require(ISA isa) const {
  if (!arch_.HasISA(isa)) base::ThrowPanic("ISA '" + ISAString(isa) + "' was not enabled");
}

void Program::Link(const LabelRef& l) {
  if (l->Dest != nullptr) base::ThrowPanic("label was already linked");
  l->Dest = pseudo(_PseudoType::_PseudoNop);
}

std::vector<uint8_t> Program::Assemble(uintptr_t pc) {
  // 1. Estimate: branches to labels count their long form.
  size_t capacity = 0;
  for (auto& p : list_) {
    p->pc = pc;
    int n;
    if (p->branch != _BranchType::_B_none && isLabel(p->argv[0])) {
      n = branchSize(p->branch);
      p->nb = 0;
    } else {
      n = p->encode(nullptr);
    }
    pc += n;
    capacity += n;
  }
  // 2. Shorten branches whose target lies within rel8, until nothing changes.
  for (bool again = true; again;) {
    again = false;
    uintptr_t shift = 0;
    for (auto& p : list_) {
      if (p->pseudo.kind == static_cast<int>(_PseudoType::_PseudoAlign)) {
        int old = p->nb;
        p->pc -= shift;
        shift += old - p->encode(nullptr);
        continue;
      }
      p->pc -= shift;
      if (isLabel(p->argv[0]) && p->nb != _N_near && p->branch != _BranchType::_B_none) {
        int s = branchSize(p->branch);
        const Label& l = *p->argv[0].label;
        if (l.Dest == nullptr) base::ThrowPanic("unresolved label: " + l.Name);
        int64_t d = static_cast<int64_t>(l.Dest->pc) - static_cast<int64_t>(p->pc) - s;
        if (d > 127 || d < -128) {
          p->nb = s;
        } else {
          p->nb = _N_near;
          shift += s - _N_near;
          again = true;
        }
      }
    }
  }
  // 3. Link: labels become relative offsets.
  for (auto& p : list_) {
    for (int i = 0; i < p->argc; ++i) {
      Operand& v = p->argv[i];
      if (v.kind == OperandKind::Label) {
        v = Operand(v.label->offset(p->pc, p->nb));
      } else if (v.kind == OperandKind::Memory && v.mem->Addr.Type == AddressType::Reference) {
        v.mem->Addr.Offset = v.mem->Addr.Reference->offset(p->pc, p->nb);
        v.mem->Addr.Type = AddressType::Offset;
      }
    }
  }
  // 4. Emit.
  std::vector<uint8_t> out;
  out.reserve(capacity);
  for (auto& p : list_) p->encode(&out);
  return out;
}

}  // namespace brisa::loader::internal::asm_::x86_64
