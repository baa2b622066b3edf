#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/asm/x86_64/panic_testing.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::asm_::x86_64 {
namespace {

using Bytes = std::vector<uint8_t>;
using Build = std::function<void(Program&)>;

Bytes Asm(const Build& build) {
  auto p = DefaultArch().CreateProgram();
  build(*p);
  return p->Assemble(0);
}

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t c : b) {
    snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", c);
    s += buf;
  }
  return s;
}

using testing::PanicOf;

TEST(EncodingTest, ListedEncodings) {
  struct Case {
    const char* what;
    Build build;
    const char* want;
  } cases[] = {
      {"ADDQ 8, RSP", [](Program& p) { p.ADDQ(8, RSP); }, "48 83 C4 08"},
      {"SUBQ 256, RSP", [](Program& p) { p.SUBQ(256, RSP); }, "48 81 EC 00 01 00 00"},
      {"ADDQ 1000, RAX", [](Program& p) { p.ADDQ(1000, RAX); }, "48 05 E8 03 00 00"},
      {"ADDQ -1, RAX", [](Program& p) { p.ADDQ(-1, RAX); }, "48 83 C0 FF"},
      {"MOVQ RAX, RBX", [](Program& p) { p.MOVQ(RAX, RBX); }, "48 89 C3"},
      {"MOVQ R8, R9", [](Program& p) { p.MOVQ(R8, R9); }, "4D 89 C1"},
      {"MOVQ -1, RAX", [](Program& p) { p.MOVQ(-1, RAX); }, "48 C7 C0 FF FF FF FF"},
      {"MOVQ 2^32, RAX", [](Program& p) { p.MOVQ(int64_t(1) << 32, RAX); },
       "48 B8 00 00 00 00 01 00 00 00"},
      {"MOVQ 8(RSP), RAX", [](Program& p) { p.MOVQ(Ptr(RSP, 8), RAX); }, "48 8B 44 24 08"},
      {"MOVQ 0(RBP), RAX", [](Program& p) { p.MOVQ(Ptr(RBP, 0), RAX); }, "48 8B 45 00"},
      {"MOVQ 0(R13), RAX", [](Program& p) { p.MOVQ(Ptr(R13, 0), RAX); }, "49 8B 45 00"},
      {"MOVQ 0(R12), RAX", [](Program& p) { p.MOVQ(Ptr(R12, 0), RAX); }, "49 8B 04 24"},
      {"MOVQ abs 4096, RAX", [](Program& p) { p.MOVQ(Ptr(Operand{}, 4096), RAX); },
       "48 8B 04 25 00 10 00 00"},
      {"LEAQ -8(RSP), R12", [](Program& p) { p.LEAQ(Ptr(RSP, -8), R12); }, "4C 8D 64 24 F8"},
      {"CMPQ 16(R14), R12", [](Program& p) { p.CMPQ(Ptr(R14, 16), R12); }, "4D 3B 66 10"},
      {"XORPS X15, X15", [](Program& p) { p.XORPS(XMM15, XMM15); }, "45 0F 57 FF"},
      {"XORPS X0, X0", [](Program& p) { p.XORPS(XMM0, XMM0); }, "0F 57 C0"},
      {"MOVSD X0, 8(RSP)", [](Program& p) { p.MOVSD(XMM0, Ptr(RSP, 8)); }, "F2 0F 11 44 24 08"},
      {"MOVSS 4(RSP), X1", [](Program& p) { p.MOVSS(Ptr(RSP, 4), XMM1); }, "F3 0F 10 4C 24 04"},
      {"CALLQ RAX", [](Program& p) { p.CALLQ(RAX); }, "FF D0"},
      {"CALLQ R11", [](Program& p) { p.CALLQ(R11); }, "41 FF D3"},
      {"RET", [](Program& p) { p.RET(); }, "C3"},
      {"RET 16", [](Program& p) { p.RET({16}); }, "C2 10 00"},
      {"JMP rel 16", [](Program& p) { p.JMP(RelativeOffset{16}); }, "EB 10"},
      {"JMP rel 300", [](Program& p) { p.JMP(RelativeOffset{300}); }, "E9 2C 01 00 00"},
      {"JBE rel 300", [](Program& p) { p.JBE(RelativeOffset{300}); }, "0F 86 2C 01 00 00"},
      {"MOVQ (RAX)(R12*1), RCX", [](Program& p) { p.MOVQ(Sib(RAX, R12, 1, 0), RCX); },
       "4A 8B 0C 20"},
      // The unsigned byte 255 reads as -1.
      {"ADDQ uint8 255, RCX", [](Program& p) { p.ADDQ(uint8_t(255), RCX); }, "48 83 C1 FF"},
      {"MOVQ uint32 max, RDX", [](Program& p) { p.MOVQ(uint32_t(0xFFFFFFFF), RDX); },
       "48 C7 C2 FF FF FF FF"},
      {"MOVQ X1, X9", [](Program& p) { p.MOVQ(XMM1, XMM9); }, "F3 44 0F 7E C9"},
      {"MOVQ 0(R8), X2", [](Program& p) { p.MOVQ(Ptr(R8, 0), XMM2); }, "F3 41 0F 7E 10"},
      {"MOVQ X3, 8(RSP)", [](Program& p) { p.MOVQ(XMM3, Ptr(RSP, 8)); }, "66 0F D6 5C 24 08"},
      {"MOVQ RAX, X0", [](Program& p) { p.MOVQ(RAX, XMM0); }, "66 48 0F 6E C0"},
      {"MOVQ 5, 8(RSP)", [](Program& p) { p.MOVQ(5, Ptr(RSP, 8)); },
       "48 C7 44 24 08 05 00 00 00"},
      {"ADDQ 1, 0(RAX)", [](Program& p) { p.ADDQ(1, Ptr(RAX, 0)); }, "48 83 00 01"},
      {"MOVQ 200(RBX), RAX", [](Program& p) { p.MOVQ(Ptr(RBX, 200), RAX); },
       "48 8B 83 C8 00 00 00"},
      {"MOVQ (no base)(RCX*4)+100, RAX", [](Program& p) { p.MOVQ(Sib(Operand{}, RCX, 4, 100), RAX); },
       "48 8B 04 8D 64 00 00 00"},
      {"MOVQ (RBP)(RAX*8), RDX", [](Program& p) { p.MOVQ(Sib(RBP, RAX, 8, 0), RDX); },
       "48 8B 54 C5 00"},
      {"FS prefix", [](Program& p) { p.MOVQ(Ptr(Operand{}, 0), RAX)->FS(); },
       "64 48 8B 04 25 00 00 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Asm(c.build)), c.want) << c.what;
}

TEST(EncodingTest, Failures) {
  struct Case {
    const char* what;
    Build build;
    const char* want;
  } cases[] = {
      {"ADDQ 2^31, RCX", [](Program& p) { p.ADDQ(int64_t(2147483648), RCX); }, "invalid operands for ADDQ"},
      {"ADDQ 2^31, RAX", [](Program& p) { p.ADDQ(int64_t(2147483648), RAX); }, "invalid operands for ADDQ"},
      {"MOVQ mem, mem", [](Program& p) { p.MOVQ(Ptr(RAX, 0), Ptr(RBX, 0)); }, "invalid operands for MOVQ"},
      {"RET 2 operands", [](Program& p) { p.RET({1, 2}); }, "instruction RET takes 0 or 1 operands"},
      {"RET 70000", [](Program& p) { p.RET({70000}); }, "invalid operands for RET"},
      {"MOVQ X16", [](Program& p) { p.MOVQ(XMMRegister{16}, XMM0); }, "invalid operands for MOVQ"},
      {"MOVSD X16", [](Program& p) { p.MOVSD(XMM0, XMMRegister{16}); }, "invalid operands for MOVSD"},
      {"MOVSS X17", [](Program& p) { p.MOVSS(XMMRegister{17}, XMM0); }, "invalid operands for MOVSS"},
      {"XORPS X20", [](Program& p) { p.XORPS(XMMRegister{20}, XMM0); }, "invalid operands for XORPS"},
      {"CALLQ imm", [](Program& p) { p.CALLQ(5); }, "invalid operands for CALLQ"},
      {"LEAQ reg", [](Program& p) { p.LEAQ(RAX, RBX); }, "invalid operands for LEAQ"},
      {"JMP reg", [](Program& p) { p.JMP(RAX); }, "invalid operands for JMP"},
      {"JBE imm", [](Program& p) { p.JBE(3); }, "invalid operands for JBE"},
      {"SUBQ X0", [](Program& p) { p.SUBQ(XMM0, RAX); }, "invalid operands for SUBQ"},
      {"CMPQ imm, imm", [](Program& p) { p.CMPQ(1, 2); }, "invalid operands for CMPQ"},
      {"RSP index", [](Program& p) { p.MOVQ(Sib(RAX, RSP, 1, 0), RCX); },
       "rsp is not encodable as an index register (interpreted as no index)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PanicOf([&] { Asm(c.build); }), c.want) << c.what;
  }
}

TEST(EncodingTest, FailedBuildersAppendOrNot) {
  auto p = DefaultArch().CreateProgram();
  EXPECT_NE(PanicOf([&] { p->RET({1, 2}); }), "");
  EXPECT_EQ(p->Assemble(0).size(), 0u);  // nothing appended
  auto q = DefaultArch().CreateProgram();
  // The RSP index passes the builder and fails only at the first sizing.
  Instruction* ins = q->MOVQ(Sib(RAX, RSP, 1, 0), RCX);
  EXPECT_EQ(ins->Name(), "MOVQ");
  EXPECT_EQ(PanicOf([&] { q->Assemble(0); }),
            "rsp is not encodable as an index register (interpreted as no index)");
}

TEST(EncodingTest, FeatureGate) {
  Arch none = EmptyArch();
  auto p = none.CreateProgram();
  EXPECT_EQ(PanicOf([&] { p->MOVSD(XMM0, XMM1); }), "ISA 'SSE2' was not enabled");
  EXPECT_EQ(PanicOf([&] { p->XORPS(XMM0, XMM1); }), "ISA 'SSE' was not enabled");
  EXPECT_EQ(PanicOf([&] { p->MOVQ(MMRegister{0}, RAX); }), "ISA 'MMX' was not enabled");
  // General forms need nothing.
  EXPECT_EQ(PanicOf([&] { p->MOVQ(RAX, RBX); }), "");
  Arch sse = EmptyArch();
  sse.EnableISA(ISA_SSE);
  EXPECT_TRUE(sse.HasISA(ISA_SSE | (ISA(1) << 27)));
  EXPECT_FALSE(sse.HasISA(ISA_SSE2));
  EXPECT_EQ(ISAString(0x20000), "SSE2");
  EXPECT_EQ(ISAString(0x30000), "(invalid: 0x30000)");
  EXPECT_EQ(ISAString(ISA(1) << 12), "MMX+");
  EXPECT_EQ(ISAString(ISA(1) << 54), "MONITORX");
}

TEST(EncodingTest, DomainsFollowTheForms) {
  auto p = DefaultArch().CreateProgram();
  EXPECT_EQ(p->MOVQ(RAX, RBX)->Domain(), InstructionDomain::DomainGeneric);
  EXPECT_EQ(p->MOVQ(XMM0, RBX)->Domain(), InstructionDomain::DomainMMXSSE);
  EXPECT_EQ(p->XORPS(XMM0, XMM1)->Domain(), InstructionDomain::DomainMMXSSE);
  EXPECT_EQ(p->JMP(CreateLabel("x"))->Domain(), InstructionDomain::DomainGeneric);
}

}  // namespace
}  // namespace brisa::loader::internal::asm_::x86_64
