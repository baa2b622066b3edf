// Emitters of the unmarshaler opcodes: the raw JSON of a value, or the unescaped content of a
// string, goes to the type's own UnmarshalJSON or UnmarshalText (unmarshal.h).
#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/unmarshal.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::ImmPtr;
using jit::Sib;

void _Assembler::unmarshal_json(const rtype::Type* vt, bool deref, bool quoted) {
  skip_one();
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  // The value's text: from its start (AX) to the position just past it.
  Emit("MOVQ", {_AX, _VAR_ss_AX});
  Emit("LEAQ", {Sib(_IP, _AX, 1, 0), _DX});
  Emit("MOVQ", {_IC, _CX});
  Emit("SUBQ", {_AX, _CX});
  Emit("MOVQ", {ImmPtr(vt), _DI});
  Emit("MOVQ", {_VP, _SI});
  Emit("MOVQ", {Imm(deref ? 1 : 0), _R8});
  Emit("MOVQ", {Imm(quoted ? 1 : 0), _R9});
  call_go(reinterpret_cast<const void*>(&jitdec_unmarshal_json));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JE", "_unmarshal_done_{n}");
  if (quoted) {
    // Not a string for the quoted callback: a mismatch of vt at the value's start.
    Emit("MOVQ", {ImmPtr(QuotedMismatchMarker()), _CX});
    Emit("CMPQ", {_AX, _CX});
    Sjmp("JNE", "_unmarshal_failed_{n}");
    Emit("MOVQ", {_VAR_ss_AX, _CX});
    set_mismatch(vt, _CX, "quoted");
    Sjmp("JMP", "_unmarshal_done_{n}");
  }
  // The unmarshaler's error is kept as it is; decoding goes on after the value.
  Link("_unmarshal_failed_{n}");
  keep_error(false, true);
  Link("_unmarshal_done_{n}");
}

// At the string's content (its opening quote consumed).
void _Assembler::unmarshal_text(const rtype::Type* vt, bool deref) {
  string_helper(deref ? reinterpret_cast<const void*>(&jitdec_unmarshal_text)
                      : reinterpret_cast<const void*>(&jitdec_unmarshal_text_p),
                vt, {}, {}, true);
}

void _Assembler::_asm_OP_unmarshal(const _Instr& p) { unmarshal_json(p.vt(), true, p.i64() != 0); }

void _Assembler::_asm_OP_unmarshal_p(const _Instr& p) {
  unmarshal_json(p.vt(), false, p.i64() != 0);
}

void _Assembler::_asm_OP_unmarshal_text(const _Instr& p) { unmarshal_text(p.vt(), true); }

void _Assembler::_asm_OP_unmarshal_text_p(const _Instr& p) { unmarshal_text(p.vt(), false); }

}  // namespace brisa::internal::decoder::jitdec
