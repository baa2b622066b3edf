// The string emitter: a string of at most kInlineQuoteMax bytes with nothing to escape is copied
// inline, 16 bytes per step, between its quotes; an escape, a longer string or a short one
// whose 16-byte read could cross into the next page goes to the quoting kernel instead.
#include "lib/brisa/internal/encoder/x86/assembler.h"
#include "lib/brisa/internal/encoder/x86/runtime.h"

namespace brisa::internal::encoder::x86 {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

namespace {

inline const AsmOperand _X0 = jit::Reg("X0");
inline const AsmOperand _X1 = jit::Reg("X1");
inline const AsmOperand _X2 = jit::Reg("X2");
inline const AsmOperand _X5 = jit::Reg("X5");
inline const AsmOperand _X6 = jit::Reg("X6");
inline const AsmOperand _X7 = jit::Reg("X7");

// The bytes quoting must treat, each repeated over a vector: quote, backslash and the highest
// control character.
struct alignas(16) QuoteStops {
  uint8_t quote[16], backslash[16], control[16];
};
constexpr QuoteStops makeStops() {
  QuoteStops s{};
  for (int i = 0; i < 16; i++) s.quote[i] = '"', s.backslash[i] = '\\', s.control[i] = 0x1f;
  return s;
}
constexpr QuoteStops kQuoteStops = makeStops();

// kTailMask[n]: the low n bits, the positions of a short string's own bytes in a 16-byte read.
struct TailMasks {
  uint32_t v[17];
};
constexpr TailMasks makeMasks() {
  TailMasks m{};
  for (int i = 0; i <= 16; i++) m.v[i] = (uint32_t{1} << i) - 1;
  return m;
}
constexpr TailMasks kTailMask = makeMasks();

// A short read may run past the string's end, never past its page.
constexpr int64_t kPageMask = 4095;
constexpr int64_t kLastFullRead = 4096 - 16;

}  // namespace

// Copies the 16 bytes at src to dst and leaves in AX the bit mask of those that need quoting.
void Assembler::quote_block(const AsmOperand& src, const AsmOperand& dst) {
  Emit("MOVOU", {src, _X0});
  Emit("MOVOU", {_X0, dst});
  Emit("MOVOA", {_X0, _X1});
  Emit("PCMPEQB", {_X5, _X1});
  Emit("MOVOA", {_X0, _X2});
  Emit("PCMPEQB", {_X6, _X2});
  Emit("POR", {_X2, _X1});
  Emit("MOVOA", {_X0, _X2});
  Emit("PMINUB", {_X7, _X2});
  Emit("PCMPEQB", {_X0, _X2});
  Emit("POR", {_X2, _X1});
  Emit("PMOVMSKB", {_X1, _AX});
}

// CX = length, SI = source, DI = where the opening quote goes; the room for length + 18 bytes is
// checked. Every store stays within it: the last block of a long string overlaps the one before.
void Assembler::encode_string() {
  std::string slow = label("_str_slow_"), empty = label("_str_empty_"), lng = label("_str_long_"),
              loop = label("_str_loop_"), close = label("_str_close_"), done = label("_str_end_");
  Emit("MOVQ", {Ptr(_SP_p, 8), _CX});
  Emit("CMPQ", {_CX, Imm(kInlineQuoteMax)});
  Sjmp("JA", slow);
  check_size_r(_CX, 18);
  Emit("MOVQ", {Ptr(_SP_p, 8), _CX});
  Emit("TESTQ", {_CX, _CX});
  Sjmp("JZ", empty);
  Emit("MOVQ", {Ptr(_SP_p, 0), _SI});
  Emit("MOVQ", {_RB_data, _DI});
  Emit("ADDQ", {_RL, _DI});
  Emit("MOVB", {Imm('"'), Ptr(_DI, 0)});
  Emit("MOVQ", {ImmPtr(&kQuoteStops), _AX});
  Emit("MOVOA", {Ptr(_AX, 0), _X5});
  Emit("MOVOA", {Ptr(_AX, 16), _X6});
  Emit("MOVOA", {Ptr(_AX, 32), _X7});
  Emit("CMPQ", {_CX, Imm(16)});
  Sjmp("JAE", lng);
  // Shorter than a block: one read, with the bytes past the end masked off.
  Emit("MOVL", {_SI, _DX});
  Emit("ANDL", {Imm(kPageMask), _DX});
  Emit("CMPL", {_DX, Imm(kLastFullRead)});
  Sjmp("JA", slow);
  quote_block(Ptr(_SI, 0), Ptr(_DI, 1));
  Emit("MOVQ", {ImmPtr(&kTailMask), _DX});
  Emit("ANDL", {Sib(_DX, _CX, 4, 0), _AX});
  Sjmp("JNZ", slow);
  Sjmp("JMP", close);
  // Whole blocks, then the last 16 bytes.
  Link(lng);
  Emit("XORL", {_DX, _DX});
  Emit("LEAQ", {Ptr(_CX, -16), _R8});
  Link(loop);
  quote_block(Sib(_SI, _DX, 1, 0), Sib(_DI, _DX, 1, 1));
  Emit("TESTL", {_AX, _AX});
  Sjmp("JNZ", slow);
  Emit("ADDQ", {Imm(16), _DX});
  Emit("CMPQ", {_DX, _R8});
  Sjmp("JB", loop);
  quote_block(Sib(_SI, _R8, 1, 0), Sib(_DI, _R8, 1, 1));
  Emit("TESTL", {_AX, _AX});
  Sjmp("JNZ", slow);
  Link(close);
  Emit("MOVB", {Imm('"'), Sib(_DI, _CX, 1, 1)});
  Emit("LEAQ", {Sib(_RL, _CX, 1, 2), _RL});
  Sjmp("JMP", done);
  Link(empty);
  Emit("MOVQ", {_RB_data, _AX});
  Emit("MOVW", {Imm(0x2222), Sib(_AX, _RL, 1, 0)});
  Emit("ADDQ", {Imm(2), _RL});
  Sjmp("JMP", done);
  // Nothing was counted yet: the kernel writes the whole string, quotes included.
  Link(slow);
  buffer_and_value();
  Emit("XORQ", {_DX, _DX});
  call_buf(fn(&rt_quote));
  Link(done);
}

void Assembler::_asm_OP_str(const Instr&) { encode_string(); }

void Assembler::_asm_OP_quote(const Instr&) {
  buffer_and_value();
  Emit("MOVQ", {Imm(1), _DX});
  call_buf(fn(&rt_quote));
}

}  // namespace brisa::internal::encoder::x86
