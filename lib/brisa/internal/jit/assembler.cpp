#include "lib/brisa/internal/jit/assembler.h"

#include <asmjit/x86.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/internal/jit/mnemonic.h"
#include "lib/brisa/internal/jit/pcsp.h"

namespace brisa::internal::jit {

namespace x86 = asmjit::x86;

const loader::Loader& JitLoader() {
  static const loader::Loader* l = new loader::Loader{"brisa.jit.", "brisa/internal/jit/generated"};
  return *l;
}

// The assembler library's state of one build; it exists only while the generator runs.
struct BaseAssembler::Backend {
  struct LabelState {
    asmjit::Label label;
    bool linked = false;
  };
  struct DataWord {
    std::string label;
    uint64_t pos;
    int64_t d;
  };

  asmjit::CodeHolder code;
  x86::Assembler a;
  std::map<std::string, LabelState, std::less<>> labels;
  std::set<std::string, std::less<>> pendings;
  std::vector<DataWord> xrefs;
  std::vector<InstRecord> records;

  Backend() {
    code.init(asmjit::Environment(asmjit::Arch::kX64));
    code.attach(&a);
  }

  LabelState& labelOf(const std::string& name) {
    auto it = labels.find(name);
    if (it == labels.end()) it = labels.emplace(name, LabelState{a.newLabel(), false}).first;
    return it->second;
  }

  void record(StackEffect effect, int32_t change, uint64_t start) {
    records.push_back({effect, change, start, static_cast<uint8_t>(a.offset() - start)});
  }

  void check(asmjit::Error err, std::string_view op) {
    if (err != asmjit::kErrorOk) {
      base::ThrowPanic("invalid operands: " + std::string(op) + ": " +
                       asmjit::DebugUtils::errorAsString(err));
    }
  }
};

namespace {

asmjit::Operand gp(int16_t reg, uint8_t size) {
  const uint32_t id = static_cast<uint32_t>(reg);
  switch (size) {
    case 1: return x86::gpb_lo(id);
    case 2: return x86::gpw(id);
    case 4: return x86::gpd(id);
    default: return x86::gpq(id);
  }
}

uint32_t shiftOf(int16_t scale) {
  switch (scale) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0;
  }
}

// The library's form of one operand in an operand slot of the given size.
asmjit::Operand convert(const AsmOperand& op, uint8_t size, std::string_view mnemonic) {
  switch (op.kind) {
    case OperandKind::Register:
      if (op.reg >= kYmmBase) return x86::ymm(static_cast<uint32_t>(op.reg - kYmmBase));
      if (op.reg >= kXmmBase) return x86::xmm(static_cast<uint32_t>(op.reg - kXmmBase));
      return gp(op.reg, size);
    case OperandKind::Memory: {
      if (op.offset < INT32_MIN || op.offset > INT32_MAX || op.reg < 0) {
        base::ThrowPanic("invalid operands: " + std::string(mnemonic));
      }
      if (op.index != kNoReg) {
        return x86::ptr(x86::gpq(static_cast<uint32_t>(op.reg)),
                        x86::gpq(static_cast<uint32_t>(op.index)), shiftOf(op.scale),
                        static_cast<int32_t>(op.offset), size);
      }
      return x86::ptr(x86::gpq(static_cast<uint32_t>(op.reg)), static_cast<int32_t>(op.offset),
                      size);
    }
    case OperandKind::Constant:
      return asmjit::Imm(op.offset);
    default:
      base::ThrowPanic("invalid operands: " + std::string(mnemonic));
  }
}

bool isVector(const AsmOperand& op) {
  return op.kind == OperandKind::Register && op.reg >= kXmmBase;
}

}  // namespace

BaseAssembler::BaseAssembler() = default;
BaseAssembler::~BaseAssembler() = default;

void BaseAssembler::Init(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(o_);
  i_ = 0;
  c_.clear();
  pcdata_.clear();
  built_ = false;
  f_ = std::move(f);
}

BaseAssembler::Backend& BaseAssembler::backend() {
  if (!pb_) base::ThrowPanic("jit: emitting outside the generator");
  return *pb_;
}

std::string BaseAssembler::expand(std::string_view name) const {
  std::string out;
  const std::string n = std::to_string(i_);
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, 3, "{n}") == 0) {
      out += n;
      i += 3;
    } else {
      out += name[i++];
    }
  }
  return out;
}

void BaseAssembler::Emit(std::string_view op, std::initializer_list<AsmOperand> operands) {
  Emit(op, std::span<const AsmOperand>(operands.begin(), operands.size()));
}

void BaseAssembler::Emit(std::string_view op, std::span<const AsmOperand> ops) {
  if (ops.size() > 4) base::ThrowPanic("invalid operands");
  const Mnemonic& m = As(op);
  Backend& b = backend();
  if (m.form == MnemonicForm::Data) {
    if (ops.size() != 1) base::ThrowPanic("invalid operands");
    From(op, ops[0]);
    return;
  }
  uint32_t inst = m.inst;
  // The library's order: destination first, then the middle operands, the source last.
  asmjit::Operand lib[4];
  size_t n = ops.size();
  const AsmOperand* dst = nullptr;
  if (n == 1) {
    dst = &ops[0];
    lib[0] = convert(ops[0], m.dst_size, op);
  } else if (n >= 2) {
    if (m.name == "MOVQ" && (isVector(ops[0]) || isVector(ops[1]))) inst = x86::Inst::kIdMovq;
    if (m.intel_order) {
      lib[0] = convert(ops[0], m.src_size, op);
      lib[1] = convert(ops[1], m.dst_size, op);
    } else {
      const size_t d = n == 4 ? 2 : n - 1;
      const size_t s = n == 4 ? 3 : 0;
      dst = &ops[d];
      lib[0] = convert(ops[d], m.dst_size, op);
      size_t k = 1;
      for (size_t i = 0; i < n; i++) {
        if (i != d && i != s) lib[k++] = convert(ops[i], 0, op);
      }
      lib[k] = convert(ops[s], m.src_size, op);
    }
  }
  StackEffect effect = m.stack;
  int32_t change = m.bytes;
  if (effect == StackEffect::SubSP || effect == StackEffect::AddSP) {
    const bool to_sp = dst != nullptr && dst->kind == OperandKind::Register && dst->reg == 4;
    change = n == 2 && ops[0].kind == OperandKind::Constant ? static_cast<int32_t>(ops[0].offset)
                                                            : 0;
    if (!to_sp) effect = StackEffect::None;
  }
  const uint64_t start = b.a.offset();
  b.check(b.a.emitOpArray(inst, lib, n), op);
  b.record(effect, change, start);
}

void BaseAssembler::From(std::string_view op, AsmOperand val) {
  const Mnemonic& m = As(op);
  Backend& b = backend();
  if (m.form != MnemonicForm::Data) {
    const uint64_t start = b.a.offset();
    asmjit::Operand src = convert(val, m.src_size, op);
    b.check(b.a.emitOpArray(m.inst, &src, 1), op);
    b.record(m.stack, m.bytes, start);
    return;
  }
  if (val.kind != OperandKind::Constant) base::ThrowPanic("invalid operands");
  uint8_t bytes[8];
  const uint64_t v = static_cast<uint64_t>(val.offset);
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  const uint64_t start = b.a.offset();
  b.check(b.a.embed(bytes, m.bytes), op);
  b.record(StackEffect::None, 0, start);
}

void BaseAssembler::Rjmp(std::string_view op, AsmOperand to) {
  const Mnemonic& m = As(op);
  Backend& b = backend();
  const uint64_t start = b.a.offset();
  asmjit::Operand dst = convert(to, 8, op);
  b.check(b.a.emitOpArray(m.inst, &dst, 1), op);
  b.record(StackEffect::None, 0, start);
}

void BaseAssembler::Sjmp(std::string_view op, std::string_view to) {
  const Mnemonic& m = As(op);
  if (m.form != MnemonicForm::Jump) base::ThrowPanic("invalid instruction: " + std::string(op));
  Backend& b = backend();
  const std::string name = expand(to);
  Backend::LabelState& l = b.labelOf(name);
  if (!l.linked) b.pendings.insert(name);
  const uint64_t start = b.a.offset();
  asmjit::Operand target = l.label;
  b.check(b.a.emitOpArray(m.inst, &target, 1), op);
  b.record(StackEffect::None, 0, start);
}

void BaseAssembler::Xjmp(std::string_view op, int64_t to) {
  Sjmp(op, "_jump_pc_" + std::to_string(to));
}

void BaseAssembler::Link(std::string_view to) {
  Backend& b = backend();
  const std::string name = expand(to);
  Backend::LabelState& l = b.labelOf(name);
  if (l.linked) base::ThrowPanic("label " + name + " has already been linked");
  b.check(b.a.bind(l.label), "Link");
  l.linked = true;
  b.pendings.erase(name);
}

void BaseAssembler::Mark(int64_t pc) {
  i_++;
  Link("_jump_pc_" + std::to_string(pc));
}

void BaseAssembler::Sref(std::string_view to, int64_t d) {
  Backend& b = backend();
  const std::string name = expand(to);
  b.labelOf(name);
  b.xrefs.push_back({name, b.a.offset(), d});
  From("LONG", Imm(-d));
}

void BaseAssembler::Xref(int64_t pc, int64_t d) { Sref("_jump_pc_" + std::to_string(pc), d); }

void BaseAssembler::Byte(std::span<const uint8_t> bytes) {
  size_t i = 0;
  auto word = [&](size_t n) {
    uint64_t v = 0;
    for (size_t k = 0; k < n; k++) v |= static_cast<uint64_t>(bytes[i + k]) << (8 * k);
    i += n;
    return Imm(static_cast<int64_t>(v));
  };
  while (bytes.size() - i >= 8) From("QUAD", word(8));
  while (bytes.size() - i >= 4) From("LONG", word(4));
  while (bytes.size() - i >= 2) From("WORD", word(2));
  while (bytes.size() - i >= 1) From("BYTE", word(1));
}

void BaseAssembler::NOP() { backend(); }

void BaseAssembler::build() {
  pb_ = std::make_unique<Backend>();
  struct Release {
    std::unique_ptr<Backend>& pb;
    ~Release() { pb.reset(); }
  } release{pb_};

  if (!f_) base::ThrowPanic("jit: no generator");
  f_();
  Backend& b = *pb_;
  if (!b.pendings.empty()) {
    base::ThrowPanic("links are not fully resolved: " + *b.pendings.begin());
  }
  b.check(b.code.flatten(), "assemble");
  b.check(b.code.resolveUnresolvedLinks(), "assemble");
  if (!b.code.relocEntries().empty()) base::ThrowPanic("jit: code needs relocation");
  const asmjit::CodeBuffer& buf = b.code.textSection()->buffer();
  c_.assign(reinterpret_cast<const char*>(buf.data()), buf.size());
  pcdata_ = GetPcspTable(b.records, c_.size());

  for (const Backend::DataWord& w : b.xrefs) {
    auto it = b.labels.find(w.label);
    if (it == b.labels.end() || !it->second.linked) {
      base::ThrowPanic("links are not fully resolved: " + w.label);
    }
    const int64_t target = static_cast<int64_t>(b.code.labelOffset(it->second.label));
    const uint32_t v = static_cast<uint32_t>(target - static_cast<int64_t>(w.pos) - w.d);
    for (int k = 0; k < 4; k++) c_[w.pos + k] = static_cast<char>(v >> (8 * k));
  }
}

base::Result<loader::Function> BaseAssembler::Load(std::string_view name, int64_t frameSize,
                                                   int64_t argSize) {
  std::lock_guard<std::mutex> lock(o_);
  if (!built_) {
    build();
    built_ = true;
  }
  return JitLoader().LoadOne(c_, name, frameSize, argSize, pcdata_);
}

}  // namespace brisa::internal::jit
