// Every instruction builder over a grid of registers, memory forms and immediates, read back
// through an independent disassembler: one instruction, all bytes used, the expected mnemonic and
// the same operands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/asm/x86_64/capstone_testing.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::asm_::x86_64 {
namespace {

using x86_64::testing::Disassembler;

std::string RegName(csh h, unsigned reg) {
  const char* n = reg == X86_REG_INVALID ? nullptr : cs_reg_name(h, reg);
  return n ? n : "";
}

std::string OurReg(const Operand& v) {
  switch (v.kind) {
    case OperandKind::Reg64: return String(Register64{v.reg});
    case OperandKind::XMMReg: return String(XMMRegister{v.reg});
    case OperandKind::MMReg: return "mm" + std::to_string(v.reg);
    default: return "";
  }
}

// Compares one decoded operand with ours; the address of the instruction is 0 and its length n.
std::string Mismatch(csh h, const cs_x86_op& c, const Operand& v, size_t n, bool unsigned16) {
  switch (v.kind) {
    case OperandKind::Reg64:
    case OperandKind::XMMReg:
    case OperandKind::MMReg:
      if (c.type != X86_OP_REG || RegName(h, c.reg) != OurReg(v)) return "register";
      return "";
    case OperandKind::Imm: {
      int64_t want = v.imm.Value();
      if (unsigned16) want = static_cast<uint16_t>(want);
      if (c.type != X86_OP_IMM || c.imm != want) return "immediate";
      return "";
    }
    case OperandKind::Rel:
      if (c.type != X86_OP_IMM || c.imm != static_cast<int64_t>(n) + v.rel) return "relative";
      return "";
    case OperandKind::Memory: {
      if (c.type != X86_OP_MEM) return "memory kind";
      const MemoryAddress& m = v.mem->Addr.Memory;
      if (RegName(h, c.mem.base) != OurReg(m.Base)) return "base";
      if (RegName(h, c.mem.index) != OurReg(m.Index)) return "index";
      int wantScale = m.Index.kind == OperandKind::None ? 1 : m.Scale;
      if (c.mem.scale != wantScale) return "scale";
      if (c.mem.disp != m.Displacement) return "displacement";
      return "";
    }
    default: return "unexpected operand";
  }
}

struct Builder {
  const char* name;
  int argc;
  std::function<Instruction*(Program&, const Operand&, const Operand&)> build;
  // The mnemonics the disassembler may print for it.
  std::vector<std::string> mnemonics;
};

std::vector<Operand> Registers() {
  std::vector<Operand> out;
  for (uint8_t i = 0; i < 16; ++i) out.push_back(Register64{i});
  return out;
}
std::vector<Operand> Xmms() {
  std::vector<Operand> out;
  for (uint8_t i = 0; i < 16; ++i) out.push_back(XMMRegister{i});
  return out;
}
std::vector<Operand> Mms() {
  std::vector<Operand> out;
  for (uint8_t i = 0; i < 8; ++i) out.push_back(MMRegister{i});
  return out;
}
std::vector<Operand> Memories() {
  std::vector<Operand> out;
  const int32_t disps[] = {0, 8, -8, 127, 128, -128, -129, 4096, INT32_MIN, INT32_MAX};
  for (uint8_t b = 0; b < 16; ++b) {
    for (int32_t d : disps) out.push_back(Ptr(Register64{b}, d));
  }
  const Register64 bases[] = {RAX, RSP, RBP, R12, R13, R15};
  const uint8_t scales[] = {1, 2, 4, 8};
  for (Register64 b : bases) {
    for (uint8_t i = 0; i < 16; ++i) {
      if (i == 4) continue;  // RSP cannot be an index
      for (uint8_t s : scales) {
        for (int32_t d : {0, 16, 1000}) out.push_back(Sib(b, Register64{i}, s, d));
      }
    }
  }
  for (int32_t d : {0, 4096, -4}) out.push_back(Ptr(Operand{}, d));
  for (uint8_t i : {0, 9, 12}) out.push_back(Sib(Operand{}, Register64{i}, 4, 100));
  return out;
}
std::vector<Operand> Immediates() {
  return {Operand(0),           Operand(1),          Operand(-1),          Operand(127),
          Operand(128),         Operand(-128),       Operand(-129),        Operand(1000),
          Operand(INT32_MAX),   Operand(INT32_MIN),  Operand(int64_t(1) << 32),
          Operand(INT64_MIN),   Operand(INT64_MAX),  Operand(uint32_t(0xFFFFFFFF)),
          Operand(uint8_t(200)), Operand(int16_t(-300)), Operand(uint16_t(40000))};
}

struct Grid {
  std::vector<Operand> src, dst;
};

class DisasmTest : public ::testing::Test {
 protected:
  // Builds every pair, and checks each accepted one against the disassembler. Returns the number
  // of pairs accepted.
  int Check(const Builder& b, const Grid& g, bool expectAll) {
    int accepted = 0;
    for (const Operand& s : g.src) {
      for (const Operand& d : g.dst) {
        auto p = DefaultArch().CreateProgram();
        std::vector<uint8_t> code;
        try {
          b.build(*p, s, d);
          code = p->Assemble(0);
        } catch (const base::Panic& e) {
          EXPECT_FALSE(expectAll) << b.name << ": " << e.Value();
          EXPECT_EQ(e.Value(), std::string("invalid operands for ") + b.name);
          continue;
        }
        ++accepted;
        CheckOne(b, code, s, d);
      }
    }
    return accepted;
  }

  void CheckOne(const Builder& b, const std::vector<uint8_t>& code, const Operand& s,
                const Operand& d) {
    cs_insn* insn = nullptr;
    size_t n = cs_disasm(dis_.handle(), code.data(), code.size(), 0, 0, &insn);
    std::string where = std::string(b.name) + " " + Hex(code);
    ASSERT_EQ(n, 1u) << where;
    EXPECT_EQ(insn[0].size, code.size()) << where;
    bool known = false;
    for (const auto& m : b.mnemonics) known |= m == insn[0].mnemonic;
    EXPECT_TRUE(known) << where << " decoded as " << insn[0].mnemonic;
    const cs_x86& x = insn[0].detail->x86;
    ASSERT_EQ(x.op_count, b.argc) << where;
    bool ret = std::string(b.name) == "RET";
    if (b.argc == 2) {  // Intel order: destination first
      EXPECT_EQ(Mismatch(dis_.handle(), x.operands[0], d, code.size(), false), "") << where;
      EXPECT_EQ(Mismatch(dis_.handle(), x.operands[1], s, code.size(), false), "") << where;
    } else if (b.argc == 1) {
      EXPECT_EQ(Mismatch(dis_.handle(), x.operands[0], s, code.size(), ret), "") << where;
    }
    cs_free(insn, n);
  }

  static std::string Hex(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
      snprintf(buf, sizeof buf, "%02x ", c);
      s += buf;
    }
    return s;
  }

  Disassembler dis_;
};

Builder Two(const char* name, Instruction* (Program::*fn)(Operand, Operand),
            std::vector<std::string> m) {
  return {name, 2, [fn](Program& p, const Operand& s, const Operand& d) { return (p.*fn)(s, d); },
          std::move(m)};
}

TEST_F(DisasmTest, Arithmetic) {
  auto regs = Registers(), mems = Memories(), imms = Immediates();
  std::vector<Operand> regsAndImms = regs;
  regsAndImms.insert(regsAndImms.end(), imms.begin(), imms.end());
  struct {
    const char* name;
    Instruction* (Program::*fn)(Operand, Operand);
    const char* m;
  } ops[] = {{"ADDQ", &Program::ADDQ, "add"}, {"SUBQ", &Program::SUBQ, "sub"},
             {"CMPQ", &Program::CMPQ, "cmp"}};
  for (const auto& op : ops) {
    Builder b = Two(op.name, op.fn, {op.m});
    Check(b, {regsAndImms, regs}, false);   // imm or r64 into r64
    Check(b, {mems, regs}, true);           // m64 into r64
    Check(b, {regsAndImms, mems}, false);   // imm or r64 into m64
    // Every immediate that fits 32 bits is taken; the others are refused.
    EXPECT_EQ(Check(b, {imms, {RCX}}, false), 14) << op.name;
  }
}

TEST_F(DisasmTest, MoveGeneral) {
  auto regs = Registers(), mems = Memories(), imms = Immediates();
  Builder b = Two("MOVQ", &Program::MOVQ, {"mov", "movabs"});
  EXPECT_EQ(Check(b, {imms, regs}, true), static_cast<int>(imms.size() * regs.size()));
  Check(b, {regs, regs}, true);
  Check(b, {mems, regs}, true);
  Check(b, {regs, mems}, true);
  EXPECT_EQ(Check(b, {imms, {Ptr(RSP, 8), Sib(R13, R9, 2, -7)}}, false), 28);
}

TEST_F(DisasmTest, MoveVector) {
  auto regs = Registers(), mems = Memories(), xmms = Xmms(), mms = Mms();
  // This disassembler prints REX.W 0F 6E / 7E (64-bit moves between MMX and general registers)
  // as "movd"; the operands, checked below, are still the 64-bit ones.
  Builder b = Two("MOVQ", &Program::MOVQ, {"movq", "movd"});
  Check(b, {mms, regs}, true);
  Check(b, {regs, mms}, true);
  Check(b, {mms, mms}, true);
  Check(b, {mems, mms}, true);
  Check(b, {mms, mems}, true);
  Check(b, {xmms, regs}, true);
  Check(b, {regs, xmms}, true);
  Check(b, {xmms, xmms}, true);
  Check(b, {mems, xmms}, true);
  Check(b, {xmms, mems}, true);
}

TEST_F(DisasmTest, ScalarAndLogical) {
  auto mems = Memories(), xmms = Xmms();
  for (const Builder& b : {Two("MOVSD", &Program::MOVSD, {"movsd"}),
                           Two("MOVSS", &Program::MOVSS, {"movss"})}) {
    Check(b, {xmms, xmms}, true);
    Check(b, {mems, xmms}, true);
    Check(b, {xmms, mems}, true);
  }
  Builder x = Two("XORPS", &Program::XORPS, {"xorps"});
  Check(x, {xmms, xmms}, true);
  Check(x, {mems, xmms}, true);
  Builder lea = Two("LEAQ", &Program::LEAQ, {"lea"});
  Check(lea, {mems, Registers()}, true);
}

TEST_F(DisasmTest, ControlTransfer) {
  auto regs = Registers(), mems = Memories();
  Builder call{"CALLQ", 1, [](Program& p, const Operand& t, const Operand&) { return p.CALLQ(t); },
               {"call"}};
  Check(call, {regs, {Operand{}}}, true);
  Check(call, {mems, {Operand{}}}, true);
  std::vector<Operand> rels;
  for (int32_t r : {0, 1, -1, 127, -128, 128, -129, 300, -70000, INT32_MAX, INT32_MIN + 6}) {
    rels.push_back(RelativeOffset{r});
  }
  Builder jmp{"JMP", 1, [](Program& p, const Operand& t, const Operand&) { return p.JMP(t); },
              {"jmp"}};
  Builder jbe{"JBE", 1, [](Program& p, const Operand& t, const Operand&) { return p.JBE(t); },
              {"jbe"}};
  Check(jmp, {rels, {Operand{}}}, true);
  Check(jbe, {rels, {Operand{}}}, true);
  Builder ret{"RET", 1, [](Program& p, const Operand& t, const Operand&) { return p.RET({t}); },
              {"ret"}};
  Check(ret, {{Operand(0), Operand(16), Operand(65535), Operand(-1)}, {Operand{}}}, true);
  Builder ret0{"RET", 0, [](Program& p, const Operand&, const Operand&) { return p.RET(); },
               {"ret"}};
  Check(ret0, {{Operand{}}, {Operand{}}}, true);
}

}  // namespace
}  // namespace brisa::loader::internal::asm_::x86_64
