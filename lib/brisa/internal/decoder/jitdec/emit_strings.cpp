// Emitters of the string opcodes. A string without escapes is scanned inline, eight bytes at a
// time, for its closing quote and stored by one helper call; a string with escapes, one cut by
// the end of the text, or any string while strings are validated, goes through the string
// kernel and the unescaping helpers (values.h). Every read is bounded by the length.
#include <cstdint>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/unmarshal.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

namespace {

int bitOf(uint64_t option) { return __builtin_ctzll(option); }

}  // namespace

// At the string's content (its opening quote consumed).
void _Assembler::string_helper(const void* helper, const void* arg, std::string_view refused,
                               std::string_view failed, bool unmarshaler) {
  Emit("MOVQ", {_ARG_fv, _CX});
  call_vf(fn(native::Table().vstring));
  Emit("MOVQ", {_VAR_st_Vt, _AX});
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  // The raw content: from Iv to the closing quote, which lies just before the position.
  Emit("MOVQ", {ImmPtr(arg), _DI});
  Emit("MOVQ", {_VP, _SI});
  Emit("MOVQ", {_VAR_st_Iv, _AX});
  Emit("LEAQ", {Sib(_IP, _AX, 1, 0), _DX});
  Emit("MOVQ", {_IC, _CX});
  Emit("SUBQ", {_AX, _CX});
  Emit("SUBQ", {Imm(1), _CX});
  Emit("MOVQ", {_ARG_fv, _R8});
  Emit("LEAQ", {_VAR_st, _R9});
  call_go(helper);
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JE", "_string_done_{n}");
  if (!refused.empty()) {
    Emit("MOVQ", {ImmPtr(KeyRefusedMarker()), _CX});
    Emit("CMPQ", {_AX, _CX});
    Sjmp("JE", refused);
  }
  Emit("MOVQ", {ImmPtr(UnquoteFailedMarker()), _CX});
  Emit("CMPQ", {_AX, _CX});
  Sjmp("JNE", failed.empty() ? std::string("_string_failed_{n}") : std::string(failed));
  // Invalid escapes: _VAR_sr holds the offset in the content, _VAR_st_Dv minus the code.
  Emit("MOVQ", {_VAR_st_Dv, _AX});
  Emit("MOVQ", {_IC, _SI});
  Emit("SUBQ", {_VAR_st_Iv, _SI});
  Sjmp("JMP", "_unquote_error");
  if (failed.empty()) {
    // The helper's error (a text unmarshaler's) is kept; decoding goes on after the string.
    Link("_string_failed_{n}");
    keep_error(false, unmarshaler);
  }
  Link("_string_done_{n}");
}

// At the string's content: SI is left at its closing quote, or the code goes to slow (a
// backslash, the end of the text, string validation on) with the position unchanged. Words
// are tested for a quote or backslash byte with the zero-byte test on x ^ c: (y - 0x01..) &
// ~y & 0x80.. marks the first such byte exactly (only bytes above it may be marked falsely).
void _Assembler::plain_string_end(std::string_view slow) {
  const std::string words = "_plain_words_{n}", bytes = "_plain_bytes_{n}",
                    found = "_plain_found_{n}", stop = "_plain_stop_{n}";
  Emit("BTQ", {Imm(bitOf(OptionValidateString)), _ARG_fv});
  Sjmp("JC", slow);
  Emit("MOVQ", {_IC, _SI});
  Emit("MOVQ", {Imm(0x0101010101010101), _R9});
  Emit("MOVQ", {Imm(static_cast<int64_t>(0x8080808080808080ULL)), _R10});
  Emit("MOVQ", {Imm(0x2222222222222222), _R11});
  Emit("MOVQ", {Imm(0x5C5C5C5C5C5C5C5C), _R8});
  Link(words);
  Emit("LEAQ", {Ptr(_SI, 8), _DX});
  Emit("CMPQ", {_DX, _IL});
  Sjmp("JA", bytes);
  Emit("MOVQ", {Sib(_IP, _SI, 1, 0), _CX});
  Emit("MOVQ", {_CX, _DX});
  Emit("XORQ", {_R11, _DX});
  Emit("MOVQ", {_DX, _AX});
  Emit("SUBQ", {_R9, _AX});
  Emit("NOTQ", {_DX});
  Emit("ANDQ", {_DX, _AX});
  Emit("XORQ", {_R8, _CX});
  Emit("MOVQ", {_CX, _DI});
  Emit("SUBQ", {_R9, _DI});
  Emit("NOTQ", {_CX});
  Emit("ANDQ", {_CX, _DI});
  Emit("ORQ", {_DI, _AX});
  Emit("ANDQ", {_R10, _AX});
  Sjmp("JNE", found);
  Emit("ADDQ", {Imm(8), _SI});
  Sjmp("JMP", words);
  Link(found);
  Byte({0x48, 0x0F, 0xBC, 0xD0});  // BSFQ AX, DX: the lowest marked bit
  Emit("SHRQ", {Imm(3), _DX});
  Emit("ADDQ", {_DX, _SI});
  Sjmp("JMP", stop);
  // Fewer than eight bytes left: one at a time.
  Link(bytes);
  Emit("CMPQ", {_SI, _IL});
  Sjmp("JAE", slow);
  Emit("MOVBQZX", {Sib(_IP, _SI, 1, 0), _CX});
  Emit("CMPQ", {_CX, Imm('"')});
  Sjmp("JE", stop);
  Emit("CMPQ", {_CX, Imm('\\')});
  Sjmp("JE", slow);
  Emit("ADDQ", {Imm(1), _SI});
  Sjmp("JMP", bytes);
  Link(stop);
  Emit("CMPB", {Sib(_IP, _SI, 1, 0), Imm('"')});
  Sjmp("JNE", slow);
}

void _Assembler::_asm_OP_str(const _Instr& p) {
  check_eof(1);
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm('"')});
  Sjmp("JE", "_str_body_{n}");
  mismatch_skip(p.vt(), "_str_end_{n}");
  Link("_str_body_{n}");
  Emit("ADDQ", {Imm(1), _IC});
  plain_string_end("_str_slow_{n}");
  // The content [IC, SI) to the target; the position past the closing quote.
  Emit("MOVQ", {_SI, _CX});
  Emit("MOVQ", {_CX, _DX});
  Emit("SUBQ", {_IC, _DX});
  Emit("LEAQ", {Sib(_IP, _IC, 1, 0), _SI});
  Emit("LEAQ", {Ptr(_CX, 1), _IC});
  Emit("MOVQ", {_VP, _DI});
  call_go(fn(&jitdec_assign_string));
  Sjmp("JMP", "_str_end_{n}");
  Link("_str_slow_{n}");
  string_helper(fn(&jitdec_set_string), nullptr);
  Link("_str_end_{n}");
}

}  // namespace brisa::internal::decoder::jitdec
