// Emitters of the character steps: the whitespace skip (four bytes inline, then the kernel),
// the required and the optional character, and the cursor advance.
#include "lib/brisa/internal/decoder/jitdec/assembler.h"

#include <string>

#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::Ptr;
using jit::Sib;

void _Assembler::lspace(std::string_view suffix) {
  const std::string exit = "_lspace" + std::string(suffix);
  Emit("CMPQ", {_IC, _IL});
  Sjmp("JAE", "_eof_error");
  Emit("MOVQ", {Imm(static_cast<int64_t>(native::types::SPACE_MASK)), _DX});
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      Emit("ADDQ", {Imm(1), _IC});
      Emit("CMPQ", {_IC, _IL});
      Sjmp("JAE", "_eof_error");
    }
    Emit("MOVBQZX", {Sib(_IP, _IC, 1, 0), _AX});
    Emit("CMPQ", {_AX, Imm(32)});
    Sjmp("JA", exit);
    Emit("BTQ", {_AX, _DX});
    Sjmp("JNC", exit);
  }
  // Four whitespace bytes: the rest of the run goes to the kernel.
  Emit("MOVQ", {_IP, _DI});
  Emit("MOVQ", {_IL, _SI});
  Emit("MOVQ", {_IC, _DX});
  callc(reinterpret_cast<const void*>(native::Table().lspace));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  Emit("CMPQ", {_AX, _IL});
  Sjmp("JAE", "_eof_error");
  Emit("MOVQ", {_AX, _IC});
  Link(exit);
}

void _Assembler::match_char(uint8_t c) {
  check_eof(1);
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm(c)});
  Sjmp("JNE", "_char_0_error");
  Emit("ADDQ", {Imm(1), _IC});
}

void _Assembler::_asm_OP_lspace(const _Instr&) { lspace("_{n}"); }

void _Assembler::_asm_OP_match_char(const _Instr& p) { match_char(p.vb()); }

void _Assembler::_asm_OP_check_char(const _Instr& p) {
  check_eof(1);
  Emit("LEAQ", {Ptr(_IC, 1), _AX});
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm(p.vb())});
  Emit("CMOVQEQ", {_AX, _IC});
  Xjmp("JE", p.vi());
}

void _Assembler::_asm_OP_check_char_0(const _Instr& p) {
  check_eof(1);
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm(p.vb())});
  Xjmp("JE", p.vi());
}

void _Assembler::_asm_OP_add(const _Instr& p) { Emit("ADDQ", {Imm(p.vi()), _IC}); }

}  // namespace brisa::internal::decoder::jitdec
