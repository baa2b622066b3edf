#include "lib/brisa/internal/jit/mnemonic.h"

#include <asmjit/x86.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/panic.h"

namespace brisa::internal::jit {

namespace {

namespace Inst = asmjit::x86::Inst;
using F = MnemonicForm;
using S = StackEffect;

Mnemonic ins(std::string_view name, uint32_t id, uint8_t src, uint8_t dst) {
  return Mnemonic{name, id, src, dst, false, F::Instruction, S::None, 0};
}
Mnemonic cmp(std::string_view name, uint32_t id, uint8_t size) {
  return Mnemonic{name, id, size, size, true, F::Instruction, S::None, 0};
}
Mnemonic jump(std::string_view name, uint32_t id) {
  return Mnemonic{name, id, 0, 0, false, F::Jump, S::None, 0};
}
Mnemonic stack(std::string_view name, uint32_t id, uint8_t size, S effect) {
  return Mnemonic{name, id, size, size, false, F::Instruction, effect, size};
}
Mnemonic data(std::string_view name, uint8_t bytes) {
  return Mnemonic{name, Inst::kIdNone, 0, 0, false, F::Data, S::None, bytes};
}

std::vector<Mnemonic> makeTable() {
  std::vector<Mnemonic> t = {
      // Moves and conversions.
      ins("MOVQ", Inst::kIdMov, 8, 8), ins("MOVL", Inst::kIdMov, 4, 4),
      ins("MOVW", Inst::kIdMov, 2, 2), ins("MOVB", Inst::kIdMov, 1, 1),
      ins("MOVBQZX", Inst::kIdMovzx, 1, 8), ins("MOVBLZX", Inst::kIdMovzx, 1, 4),
      ins("MOVWQZX", Inst::kIdMovzx, 2, 8), ins("MOVWLZX", Inst::kIdMovzx, 2, 4),
      ins("MOVBQSX", Inst::kIdMovsx, 1, 8), ins("MOVWQSX", Inst::kIdMovsx, 2, 8),
      ins("MOVLQSX", Inst::kIdMovsxd, 4, 8), ins("MOVLQZX", Inst::kIdMov, 4, 4),
      ins("LEAQ", Inst::kIdLea, 0, 8), ins("LEAL", Inst::kIdLea, 0, 4),
      ins("XCHGQ", Inst::kIdXchg, 8, 8),
      ins("CMOVQEQ", Inst::kIdCmove, 8, 8), ins("CMOVQNE", Inst::kIdCmovne, 8, 8),
      ins("CMOVQCS", Inst::kIdCmovb, 8, 8), ins("CMOVQCC", Inst::kIdCmovae, 8, 8),
      ins("CMOVQHI", Inst::kIdCmova, 8, 8), ins("CMOVQLS", Inst::kIdCmovbe, 8, 8),
      ins("CMOVQGT", Inst::kIdCmovg, 8, 8), ins("CMOVQLT", Inst::kIdCmovl, 8, 8),
      // Arithmetic and logic.
      ins("ADDQ", Inst::kIdAdd, 8, 8), ins("ADDL", Inst::kIdAdd, 4, 4),
      ins("SUBQ", Inst::kIdSub, 8, 8), ins("SUBL", Inst::kIdSub, 4, 4),
      ins("ANDQ", Inst::kIdAnd, 8, 8), ins("ANDL", Inst::kIdAnd, 4, 4),
      ins("ORQ", Inst::kIdOr, 8, 8), ins("ORL", Inst::kIdOr, 4, 4),
      ins("XORQ", Inst::kIdXor, 8, 8), ins("XORL", Inst::kIdXor, 4, 4),
      ins("TESTQ", Inst::kIdTest, 8, 8), ins("TESTL", Inst::kIdTest, 4, 4),
      ins("TESTB", Inst::kIdTest, 1, 1),
      ins("BTQ", Inst::kIdBt, 8, 8), ins("BTL", Inst::kIdBt, 4, 4),
      ins("NEGQ", Inst::kIdNeg, 8, 8), ins("NEGL", Inst::kIdNeg, 4, 4),
      ins("NOTQ", Inst::kIdNot, 8, 8), ins("INCQ", Inst::kIdInc, 8, 8),
      ins("DECQ", Inst::kIdDec, 8, 8), ins("IMULQ", Inst::kIdImul, 8, 8),
      ins("MULQ", Inst::kIdMul, 8, 8), ins("DIVQ", Inst::kIdDiv, 8, 8),
      ins("SHLQ", Inst::kIdShl, 1, 8), ins("SHRQ", Inst::kIdShr, 1, 8),
      ins("SARQ", Inst::kIdSar, 1, 8), ins("SHLL", Inst::kIdShl, 1, 4),
      ins("SHRL", Inst::kIdShr, 1, 4),
      cmp("CMPQ", Inst::kIdCmp, 8), cmp("CMPL", Inst::kIdCmp, 4),
      cmp("CMPW", Inst::kIdCmp, 2), cmp("CMPB", Inst::kIdCmp, 1),
      // Vector registers.
      ins("PXOR", Inst::kIdPxor, 16, 16), ins("XORPS", Inst::kIdXorps, 16, 16),
      ins("MOVOU", Inst::kIdMovdqu, 16, 16), ins("MOVOA", Inst::kIdMovdqa, 16, 16),
      ins("PCMPEQB", Inst::kIdPcmpeqb, 16, 16), ins("PMINUB", Inst::kIdPminub, 16, 16),
      ins("POR", Inst::kIdPor, 16, 16), ins("PMOVMSKB", Inst::kIdPmovmskb, 16, 4),
      ins("MOVSD", Inst::kIdMovsd, 8, 8), ins("MOVSS", Inst::kIdMovss, 4, 4),
      ins("CVTSD2SS", Inst::kIdCvtsd2ss, 8, 16), ins("CVTSS2SD", Inst::kIdCvtss2sd, 4, 16),
      ins("CVTSQ2SD", Inst::kIdCvtsi2sd, 8, 16), ins("UCOMISD", Inst::kIdUcomisd, 8, 16),
      ins("UCOMISS", Inst::kIdUcomiss, 4, 16),
      // Stack.
      stack("PUSHQ", Inst::kIdPush, 8, S::Push), stack("POPQ", Inst::kIdPop, 8, S::Pop),
      stack("PUSHW", Inst::kIdPush, 2, S::Push), stack("POPW", Inst::kIdPop, 2, S::Pop),
      stack("PUSHFQ", Inst::kIdPushfq, 8, S::Push), stack("POPFQ", Inst::kIdPopfq, 8, S::Pop),
      stack("PUSHFW", Inst::kIdPushf, 2, S::Push), stack("POPFW", Inst::kIdPopf, 2, S::Pop),
      Mnemonic{"RET", Inst::kIdRet, 0, 0, false, F::Instruction, S::Ret, 0},
      ins("INT3", Inst::kIdInt3, 0, 0),
      // Branches.
      jump("JMP", Inst::kIdJmp), jump("CALL", Inst::kIdCall),
      jump("JE", Inst::kIdJe), jump("JEQ", Inst::kIdJe), jump("JZ", Inst::kIdJe),
      jump("JNE", Inst::kIdJne), jump("JNZ", Inst::kIdJne),
      jump("JA", Inst::kIdJa), jump("JHI", Inst::kIdJa),
      jump("JAE", Inst::kIdJae), jump("JCC", Inst::kIdJae), jump("JNC", Inst::kIdJae),
      jump("JB", Inst::kIdJb), jump("JCS", Inst::kIdJb), jump("JC", Inst::kIdJb),
      jump("JBE", Inst::kIdJbe), jump("JLS", Inst::kIdJbe),
      jump("JL", Inst::kIdJl), jump("JLT", Inst::kIdJl), jump("JLE", Inst::kIdJle),
      jump("JG", Inst::kIdJg), jump("JGT", Inst::kIdJg), jump("JGE", Inst::kIdJge),
      jump("JS", Inst::kIdJs), jump("JMI", Inst::kIdJs),
      jump("JNS", Inst::kIdJns), jump("JPL", Inst::kIdJns),
      jump("JO", Inst::kIdJo), jump("JNO", Inst::kIdJno),
      jump("JP", Inst::kIdJp), jump("JNP", Inst::kIdJnp),
      // Data directives.
      data("BYTE", 1), data("WORD", 2), data("LONG", 4), data("QUAD", 8),
  };
  // SUBQ and ADDQ count towards the depth when their destination is SP.
  for (Mnemonic& m : t) {
    if (m.name == "SUBQ") m.stack = S::SubSP;
    if (m.name == "ADDQ") m.stack = S::AddSP;
  }
  return t;
}

struct Table {
  std::vector<Mnemonic> entries = makeTable();
  std::unordered_map<std::string_view, const Mnemonic*> by_name;
  Table() {
    for (const Mnemonic& m : entries) by_name.emplace(m.name, &m);
  }
};

}  // namespace

const Mnemonic& As(std::string_view name) {
  static const Table* table = new Table();
  auto it = table->by_name.find(name);
  if (it == table->by_name.end()) base::ThrowPanic("invalid instruction: " + std::string(name));
  return *it->second;
}

}  // namespace brisa::internal::jit
