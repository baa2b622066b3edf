// Emitters of the number opcodes. Integers of up to 18 digits (19 unsigned), plus one more
// digit under an overflow check, are read inline; anything else (a sign the target cannot
// take, longer numbers, fractions, exponents, values that are no number) goes to the number
// kernels, whose results and errors the inline reading reproduces. Every read is bounded by
// the length.
#include <cstdint>

#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/quoted.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::Ptr;
using jit::Sib;

namespace {

const char* storeOf(int64_t size) {
  switch (size) {
    case 1: return "MOVB";
    case 2: return "MOVW";
    case 4: return "MOVL";
    default: return "MOVQ";
  }
}

}  // namespace

// One step of the eight-digit conversion: each lane of CX becomes the lane times mul plus the
// next lane (shift bits up), masked to the wider lanes.
void _Assembler::swar_step(int shift, int64_t mul, int64_t mask) {
  Emit("MOVQ", {_CX, _DX});
  Emit("SHRQ", {Imm(shift), _DX});
  Emit("IMULQ", {Imm(mul), _CX});
  Emit("ADDQ", {_DX, _CX});
  Emit("MOVQ", {Imm(mask), _R9});
  Emit("ANDQ", {_R9, _CX});
}

// The inline integer reader. On success AX holds the value, _VAR_st_Ep the number's start and
// the position is past the number, then it goes to have; on any doubt it goes to slow with the
// position unchanged. SI is the cursor, DI the end of the plain digit run, R8 the sign.
void _Assembler::integer_fast(bool is_signed, std::string_view slow, std::string_view have) {
  const std::string positive = "_num_positive_{n}", digits = "_num_digits_{n}", loop = "_num_loop_{n}",
                    stop = "_num_stop_{n}", end = "_num_end_{n}", done = "_num_done_{n}";
  Emit("MOVQ", {_IC, _SI});
  Emit("CMPQ", {_SI, _IL});
  Sjmp("JAE", slow);
  Emit("MOVBQZX", {Sib(_IP, _SI, 1, 0), _AX});
  if (is_signed) {
    Emit("XORL", {_R8, _R8});
    Emit("CMPQ", {_AX, Imm('-')});
    Sjmp("JNE", digits);
    Emit("MOVL", {Imm(1), _R8});
    Emit("ADDQ", {Imm(1), _SI});
    Emit("CMPQ", {_SI, _IL});
    Sjmp("JAE", slow);
    Emit("MOVBQZX", {Sib(_IP, _SI, 1, 0), _AX});
  }
  Link(digits);
  Emit("SUBQ", {Imm('0'), _AX});
  Emit("CMPQ", {_AX, Imm(9)});
  Sjmp("JA", slow);
  Emit("ADDQ", {Imm(1), _SI});
  // A leading zero is the whole number (the kernels stop there too).
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JE", stop);
  // Digits that cannot overflow: 18 in all signed, 19 unsigned.
  Emit("LEAQ", {Ptr(_SI, is_signed ? 17 : 18), _DI});
  Emit("CMPQ", {_DI, _IL});
  Emit("CMOVQHI", {_IL, _DI});
  // Eight digits at a time while they fit before the limit.
  Link("_num_chunk_{n}");
  Emit("LEAQ", {Ptr(_SI, 8), _DX});
  Emit("CMPQ", {_DX, _DI});
  Sjmp("JA", loop);
  Emit("MOVQ", {Sib(_IP, _SI, 1, 0), _CX});
  Emit("MOVQ", {Imm(0x4646464646464646), _DX});
  Emit("ADDQ", {_CX, _DX});
  Emit("MOVQ", {Imm(0x3030303030303030), _R9});
  Emit("SUBQ", {_R9, _CX});
  Emit("ORQ", {_CX, _DX});
  Emit("MOVQ", {Imm(static_cast<int64_t>(0x8080808080808080ULL)), _R9});
  Emit("TESTQ", {_R9, _DX});
  Sjmp("JNE", loop);
  // CX holds the eight digit values, the first in the low byte: pairs, fours, then eight.
  swar_step(8, 10, 0x00FF00FF00FF00FF);
  swar_step(16, 100, 0x0000FFFF0000FFFF);
  swar_step(32, 10000, 0x00000000FFFFFFFF);
  Emit("IMULQ", {Imm(100000000), _AX});
  Emit("ADDQ", {_CX, _AX});
  Emit("ADDQ", {Imm(8), _SI});
  Sjmp("JMP", "_num_chunk_{n}");
  Link(loop);
  Emit("CMPQ", {_SI, _DI});
  Sjmp("JAE", "_num_limit_{n}");
  Emit("MOVBQZX", {Sib(_IP, _SI, 1, 0), _CX});
  Emit("SUBQ", {Imm('0'), _CX});
  Emit("CMPQ", {_CX, Imm(9)});
  Sjmp("JA", end);
  Emit("LEAQ", {Sib(_AX, _AX, 4, 0), _AX});
  Emit("LEAQ", {Sib(_CX, _AX, 2, 0), _AX});
  Emit("ADDQ", {Imm(1), _SI});
  Sjmp("JMP", loop);
  // The run is at its limit: one more digit under a check, a further one is the kernel's.
  Link("_num_limit_{n}");
  Emit("CMPQ", {_SI, _IL});
  Sjmp("JAE", done);
  Emit("MOVBQZX", {Sib(_IP, _SI, 1, 0), _CX});
  Emit("SUBQ", {Imm('0'), _CX});
  Emit("CMPQ", {_CX, Imm(9)});
  Sjmp("JA", end);
  if (is_signed) {
    // Below 10^18 times 10 plus a digit stays below 2^64; the bound is 2^63 - 1 (+1 negative).
    Emit("LEAQ", {Sib(_AX, _AX, 4, 0), _AX});
    Emit("LEAQ", {Sib(_CX, _AX, 2, 0), _AX});
    Emit("MOVQ", {Imm(INT64_MAX), _DX});
    Emit("ADDQ", {_R8, _DX});
    Emit("CMPQ", {_AX, _DX});
    Sjmp("JA", slow);
  } else {
    Emit("MOVQ", {Imm(static_cast<int64_t>(UINT64_MAX / 10)), _DX});
    Emit("CMPQ", {_AX, _DX});
    Sjmp("JA", slow);
    Emit("LEAQ", {Sib(_AX, _AX, 4, 0), _AX});
    Emit("ADDQ", {_AX, _AX});
    Emit("ADDQ", {_CX, _AX});
    Sjmp("JC", slow);
  }
  Emit("ADDQ", {Imm(1), _SI});
  Link(stop);
  Emit("CMPQ", {_SI, _IL});
  Sjmp("JAE", done);
  Emit("MOVBQZX", {Sib(_IP, _SI, 1, 0), _CX});
  Emit("SUBQ", {Imm('0'), _CX});
  Emit("CMPQ", {_CX, Imm(9)});
  // Only after a leading zero may a digit follow (the kernels end the number before it).
  Sjmp("JA", end);
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNE", slow);
  // A fraction or an exponent is the kernel's.
  Link(end);
  Emit("MOVBQZX", {Sib(_IP, _SI, 1, 0), _CX});
  Emit("CMPQ", {_CX, Imm('.')});
  Sjmp("JE", slow);
  Emit("ORQ", {Imm(0x20), _CX});
  Emit("CMPQ", {_CX, Imm('e')});
  Sjmp("JE", slow);
  Link(done);
  if (is_signed) {
    Emit("TESTQ", {_R8, _R8});
    Sjmp("JE", positive);
    Emit("NEGQ", {_AX});
    Link(positive);
  }
  Emit("MOVQ", {_IC, _VAR_st_Ep});
  Emit("MOVQ", {_SI, _IC});
  Sjmp("JMP", have);
}

// The integer at the position into AX: inline, or by the number kernel (whose mismatch skips
// the value and goes on at "_int_end_{n}").
void _Assembler::read_integer(bool is_signed, const _Instr& p) {
  integer_fast(is_signed, "_int_slow_{n}", "_int_have_{n}");
  Link("_int_slow_{n}");
  call_vf(fn(is_signed ? native::Table().vsigned : native::Table().vunsigned));
  check_err(p.vt(), "_int_end_{n}", -1);
  Emit("MOVQ", {_VAR_st_Iv, _AX});
  Link("_int_have_{n}");
}

// A value out of the target's range is a mismatch at the number's start, as in the
// non-generating decoder; the number is consumed already.
void _Assembler::_asm_OP_int(const _Instr& p) {
  const int64_t size = p.vlen();
  read_integer(true, p);
  if (size < 8) {
    const int64_t bits = size * 8;
    Emit("CMPQ", {_AX, Imm(-(int64_t{1} << (bits - 1)))});
    Sjmp("JL", "_out_of_range_{n}");
    Emit("CMPQ", {_AX, Imm((int64_t{1} << (bits - 1)) - 1)});
    Sjmp("JG", "_out_of_range_{n}");
  }
  store_integer(p);
}

// AX stored in the target's size; from "_out_of_range_{n}" a mismatch at the number's start.
// Both go on at "_int_end_{n}".
void _Assembler::store_integer(const _Instr& p) {
  Emit(storeOf(p.vlen()), {_AX, Ptr(_VP, 0)});
  Sjmp("JMP", "_int_end_{n}");
  Link("_out_of_range_{n}");
  Emit("MOVQ", {_VAR_st_Ep, _CX});
  set_mismatch(p.vt(), _CX, "range");
  Link("_int_end_{n}");
}

void _Assembler::_asm_OP_uint(const _Instr& p) {
  const int64_t size = p.vlen();
  read_integer(false, p);
  if (size < 8) {
    Emit("MOVQ", {_AX, _CX});
    Emit("SHRQ", {Imm(size * 8), _CX});
    Sjmp("JNE", "_out_of_range_{n}");
  }
  store_integer(p);
}

// After the number kernel, before its result is checked: a number of twelve bytes or more may
// have an exponent the validating parser reads its own way (jitdec_parser_float), its result or
// its infinity then replaced by the parser's. A shorter number reads alike in both: a mantissa
// that short cannot bring a capped exponent back into the range (the kernel's zero or infinity
// is the parser's too).
void _Assembler::parser_float() {
  Emit("MOVQ", {_IC, _AX});
  Emit("SUBQ", {_VAR_st_Ep, _AX});
  Emit("CMPQ", {_AX, Imm(12)});
  Sjmp("JB", "_short_float_{n}");
  Emit("MOVQ", {_IP, _DI});
  Emit("MOVQ", {_VAR_st_Ep, _SI});
  Emit("MOVQ", {_IC, _DX});
  Emit("LEAQ", {_VAR_st, _CX});
  Emit("MOVQ", {_ST, _R8});
  call_go(fn(&jitdec_parser_float));
  Link("_short_float_{n}");
}

void _Assembler::_asm_OP_f64(const _Instr& p) {
  call_vf(fn(native::Table().vnumber));
  parser_float();
  check_err(p.vt(), "_f64_end_{n}", -1);
  Emit("MOVSD", {_VAR_st_Dv, _X0});
  Emit("MOVSD", {_X0, Ptr(_VP, 0)});
  Link("_f64_end_{n}");
}

void _Assembler::_asm_OP_f32(const _Instr& p) {
  call_vf(fn(native::Table().vnumber));
  parser_float();
  check_err(p.vt(), "_f32_end_{n}", -1);
  Emit("MOVQ", {_VP, _DI});
  Emit("MOVQ", {_VAR_st_Ep, _CX});
  Emit("LEAQ", {Sib(_IP, _CX, 1, 0), _SI});
  Emit("MOVQ", {_IC, _DX});
  Emit("SUBQ", {_CX, _DX});
  Emit("MOVSD", {_VAR_st_Dv, _X0});
  call_go(fn(&jitdec_store_f32));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNE", "_f32_end_{n}");
  Emit("MOVQ", {_VAR_st_Ep, _CX});
  set_mismatch(p.vt(), _CX, "range");
  Link("_f32_end_{n}");
}

}  // namespace brisa::internal::decoder::jitdec
