// Emitters of the number-text opcode and of the quoted values of "string"-option fields. The
// text is read in the routine (numbers by the validating parser's grammar, strings by the
// string kernel) and stored by the helpers of quoted.h; every read is bounded by the length.
#include <cstdint>

#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/quoted.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::Sib;

namespace {

// Whether the quoted value of a field of type vt goes to a JSON unmarshaler (the type's own, or
// its pointee's): only then is the helper's error an unmarshaler's, kept as it is. The other
// scalars' errors (a number that does not parse) are kept as any other error.
bool quotedUnmarshaler(const rtype::Type* vt) {
  if (vt->hooks->unmarshal_json) return true;
  return vt->kind == rtype::Kind::Pointer && vt->elem->hooks->unmarshal_json;
}

}  // namespace

// A number text (vt): a number becomes its own text; a string whose unescaped content is a
// number becomes that content, any other string is a mismatch at its opening quote; any other
// value is a mismatch and skipped. A malformed number, or one beyond the floating-point range,
// is a syntax error (the caller reports the validating parser's).
void _Assembler::_asm_OP_num(const _Instr& p) {
  check_eof(1);
  Emit("MOVBQZX", {Sib(_IP, _IC, 1, 0), _CX});
  Emit("CMPQ", {_CX, Imm('"')});
  Sjmp("JE", "_num_quoted_{n}");
  Emit("CMPQ", {_CX, Imm('-')});
  Sjmp("JE", "_num_digits_{n}");
  Emit("SUBQ", {Imm('0'), _CX});
  Emit("CMPQ", {_CX, Imm(9)});
  Sjmp("JA", "_num_other_{n}");
  Link("_num_digits_{n}");
  Emit("MOVQ", {_VP, _DI});
  Emit("MOVQ", {_IP, _SI});
  Emit("MOVQ", {_IC, _DX});
  Emit("MOVQ", {_IL, _CX});
  call_go(fn(&jitdec_number_text));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_char_0_error");
  Emit("MOVQ", {_AX, _IC});
  Sjmp("JMP", "_num_end_{n}");
  Link("_num_quoted_{n}");
  Emit("ADDQ", {Imm(1), _IC});
  string_helper(fn(&jitdec_set_number_string), p.vt(), "_num_refused_{n}");
  Sjmp("JMP", "_num_end_{n}");
  Link("_num_refused_{n}");
  Emit("MOVQ", {_VAR_st_Iv, _CX});
  Emit("SUBQ", {Imm(1), _CX});
  set_mismatch(p.vt(), _CX, "num");
  Sjmp("JMP", "_num_end_{n}");
  Link("_num_other_{n}");
  mismatch_skip(p.vt(), "_num_end_{n}");
  Link("_num_end_{n}");
}

// A record field with the "string" option (vt: the field's type). With the operand set: at the
// content of the quoted value (its opening quote consumed, a quoted null taken), a scalar or a
// pointer to one, stored by jitdec_set_quoted; a text that is no value of the type is a
// mismatch at the opening quote (its type from the helper). Without: a field of another type,
// whose whole value goes to the non-generating decoder's rules for such fields.
void _Assembler::_asm_OP_unquote(const _Instr& p) {
  if (p.i64() == 0) {
    nested_decode(fn(&jitdec_delegate_quoted), p.vt());
    return;
  }
  string_helper(fn(&jitdec_set_quoted), p.vt(), "_unquote_refused_{n}", {},
                quotedUnmarshaler(p.vt()));
  Sjmp("JMP", "_unquote_end_{n}");
  Link("_unquote_refused_{n}");
  Emit("MOVQ", {_VAR_st_Iv, _CX});
  Emit("SUBQ", {Imm(1), _CX});
  set_mismatch(_VAR_st, _CX, "unquote");
  Link("_unquote_end_{n}");
}

}  // namespace brisa::internal::decoder::jitdec
