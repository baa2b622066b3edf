// The generated generic value decoder: frame, main loop, dispatch tables, the value handlers
// and the exits. Storage work goes through the helpers of generic_values.h.
//
// Registers (all preserved by the C convention, so they survive every call): text _IP, length
// _IL, position _IC, the state stack _ST (the _Stack's state-machine area), destination _VP.
// State stack, relative to _ST: the top index Sp at 0 (-1: the root value is complete), the
// state of entry k at 8 + 8k, the pointer to its value slot at _ST_Vp + 8k.
#include "lib/brisa/internal/decoder/jitdec/generic_decoder.h"

#include <cstddef>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#include "lib/brisa/internal/decoder/jitdec/generic_values.h"
#include "lib/brisa/internal/decoder/jitdec/operands.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/rt/nesting.h"

namespace brisa::internal::decoder::jitdec {

namespace types = native::types;

using generic::_S_arr;
using generic::_S_arr_0;
using generic::_S_obj;
using generic::_S_obj_0;
using generic::_S_obj_delim;
using generic::_S_obj_sep;
using generic::_S_omask_end;
using generic::_S_omask_key;
using generic::_S_val;
using generic::_S_vmask;
using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

namespace {

// The state stack's pointer area, from the start of the state-machine area.
constexpr int64_t _ST_Vp = static_cast<int64_t>(offsetof(_Stack, vp)) - _FsmOffset;
static_assert(_ST_Vp == 32776);
static_assert(generic::_MaxStack == _MaxStackEntries);

// Frame, offsets from SP after the prologue: the value kernel's record, the option word, the
// kernel's flag word, the address of the caller's position cell, the result code, the number
// of open containers, the caller's preserved registers and its BP.
constexpr int64_t _VD_size = _ValueDecoder::kFrameSize;
constexpr int64_t _VD_offs = _VD_size - 8;
constexpr int64_t _VD_regs = _VD_offs - 40;
const AsmOperand _VAR_ss_Vt = slot_(0);
const AsmOperand _VAR_ss = _VAR_ss_Vt;
const AsmOperand _VAR_ss_Dv = slot_(8);
const AsmOperand _VAR_ss_Iv = slot_(16);
const AsmOperand _VAR_ss_Ep = slot_(24);
const AsmOperand _VAR_ss_Db = slot_(32);
const AsmOperand _VAR_ss_Dc = slot_(40);
const AsmOperand _VAR_df = slot_(48);
const AsmOperand _VAR_kf = slot_(56);
const AsmOperand _VAR_icp = slot_(64);
const AsmOperand _VAR_err = slot_(72);
const AsmOperand _VAR_depth = slot_(80);
static_assert(_VD_size % 16 == 8, "calls are made with SP 16-aligned");

// The option bits the routine reads; the kernel gets them with the structural characters
// allowed.
constexpr uint64_t _DF_mask =
    OptionUseInt64 | OptionUseNumber | OptionUseUnicodeErrors | OptionValidateString;
constexpr int64_t _B_use_int64 = 0;
constexpr int64_t _B_use_number = 1;

constexpr int64_t _BM_space = (int64_t{1} << ' ') | (int64_t{1} << '\t') | (int64_t{1} << '\n') |
                              (int64_t{1} << '\r');

// Entry k's state and slot pointer, k in CX.
const AsmOperand _ST_state = Sib(_ST, _CX, 8, 8);
const AsmOperand _ST_slot = Sib(_ST, _CX, 8, _ST_Vp);
// Entry k - 1's.
const AsmOperand _ST_state_up = Sib(_ST, _CX, 8, 0);
const AsmOperand _ST_slot_up = Sib(_ST, _CX, 8, _ST_Vp - 8);
const AsmOperand _ST_sp = Ptr(_ST, 0);

// The handlers of the value types 1 .. 13, in the order of the switch table.
constexpr const char* kHandlers[] = {
    "_decode_V_EOF",    "_decode_V_NULL",    "_decode_V_TRUE",    "_decode_V_FALSE",
    "_decode_V_ARRAY",  "_decode_V_OBJECT",  "_decode_V_STRING",  "_decode_V_DOUBLE",
    "_decode_V_INTEGER", "_decode_V_KEY_SEP", "_decode_V_ELEM_SEP", "_decode_V_ARRAY_END",
    "_decode_V_OBJECT_END"};
static_assert(std::size(kHandlers) == types::V_MAX);

// The bytes with a handler of their own in "_decode_tab".
const char* byteHandler(int b) {
  switch (b) {
    case '[': return "_decode_V_ARRAY";
    case '{': return "_decode_V_OBJECT";
    case ':': return "_decode_V_KEY_SEP";
    case ',': return "_decode_V_ELEM_SEP";
    case ']': return "_decode_V_ARRAY_END";
    case '}': return "_decode_V_OBJECT_END";
    default: return nullptr;
  }
}

}  // namespace

_ValueDecoder::_ValueDecoder() {
  Init([this] { compile(); });
}

base::Result<loader::Function> _ValueDecoder::build() {
  return Load("decode_value", _VD_size, 0);
}

void _ValueDecoder::compile() {
  prologue();
  next();
  dispatch();
  literals();
  numbers();
  strings();
  containers();
  separators();
  epilogue();
  errors();
  tables();
}

void _ValueDecoder::call(const void* f) {
  Emit("MOVQ", {ImmPtr(f), _CALL});
  Rjmp("CALL", _CALL);
}

void _ValueDecoder::topState() {
  Emit("MOVQ", {_ST_sp, _CX});
  Emit("MOVQ", {_ST_state, _AX});
}

void _ValueDecoder::notState(int64_t a, int64_t b, const char* label) {
  Emit("MOVL", {Imm((int64_t{1} << a) | (int64_t{1} << b)), _DX});
  Emit("BTQ", {_AX, _DX});
  Sjmp("JAE", label);
}

void _ValueDecoder::valueSlot() {
  topState();
  notState(_S_val, _S_arr_0, "_vtype_error");
  Emit("MOVQ", {_ST_slot, _DI});
}

void _ValueDecoder::push(int64_t state) {
  Emit("MOVQ", {_ST_sp, _CX});
  Emit("ADDQ", {Imm(1), _CX});
  Emit("CMPQ", {_CX, Imm(_MaxStackEntries)});
  Sjmp("JAE", "_stack_overflow");
  Emit("MOVQ", {_CX, _ST_sp});
  Emit("MOVQ", {_AX, _ST_slot});
  Emit("MOVQ", {Imm(state), _ST_state});
}

// Entry: DI the text record, SI the position cell, DX the destination, CX the _Stack, R8 the
// option word. Entry 0 of the state stack is the destination, waiting for a value.
void _ValueDecoder::prologue() {
  Emit("SUBQ", {Imm(_VD_size), _SP});
  Emit("MOVQ", {_BP, slot_(_VD_offs)});
  Emit("LEAQ", {slot_(_VD_offs), _BP});
  for (int i = 0; i < 5; i++) Emit("MOVQ", {_REG_saved[i], slot_(_VD_regs + 8 * i)});
  Emit("MOVQ", {Ptr(_DI, 0), _IP});
  Emit("MOVQ", {Ptr(_DI, 8), _IL});
  Emit("MOVQ", {_SI, _VAR_icp});
  Emit("MOVQ", {Ptr(_SI, 0), _IC});
  Emit("MOVQ", {_DX, _VP});
  Emit("MOVQ", {_CX, _ST});
  Emit("ANDQ", {Imm(static_cast<int64_t>(_DF_mask)), _R8});
  Emit("MOVQ", {_R8, _VAR_df});
  Emit("MOVQ", {Imm(static_cast<int64_t>(types::F_ALLOW_CONTROL)), _AX});
  Emit("ORQ", {_R8, _AX});
  Emit("MOVQ", {_AX, _VAR_kf});
  Emit("MOVQ", {Imm(_MaxDigitNums), _VAR_ss_Dc});
  Emit("LEAQ", {Ptr(_ST, _DbufOffset), _AX});
  Emit("MOVQ", {_AX, _VAR_ss_Db});
  Emit("ADDQ", {Imm(_FsmOffset), _ST});
  Emit("MOVQ", {Imm(0), _VAR_err});
  Emit("MOVQ", {Imm(0), _VAR_depth});
  Emit("MOVQ", {Imm(0), _ST_sp});
  Emit("MOVQ", {_VP, Ptr(_ST, _ST_Vp)});
  Emit("MOVQ", {Imm(_S_val), Ptr(_ST, 8)});
  call(fn(&generic_lists_reset));
  Sjmp("JMP", "_next");
}

// "_pop_next" pops the top entry; "_next" ends at an empty stack, else skips blanks and
// dispatches the next byte. The end of the text where a token is expected is "_decode_V_EOF".
void _ValueDecoder::next() {
  Link("_pop_next");
  Emit("MOVQ", {_ST_sp, _CX});
  Emit("MOVQ", {Imm(0), _ST_slot});
  Emit("SUBQ", {Imm(1), _CX});
  Emit("MOVQ", {_CX, _ST_sp});
  Link("_next");
  Emit("MOVQ", {_ST_sp, _CX});
  Emit("TESTQ", {_CX, _CX});
  Sjmp("JS", "_return");
  Link("_skip");
  Emit("CMPQ", {_IC, _IL});
  Sjmp("JAE", "_decode_V_EOF");
  Emit("MOVBQZX", {Sib(_IP, _IC, 1, 0), _AX});
  Emit("CMPQ", {_AX, Imm(' ')});
  Sjmp("JA", "_decode_fast");
  Emit("MOVQ", {Imm(_BM_space), _DX});
  Emit("BTQ", {_AX, _DX});
  Sjmp("JAE", "_decode_fast");
  Emit("ADDQ", {Imm(1), _IC});
  Sjmp("JMP", "_skip");
}

// The byte in AX: a structural character (or NUL) through "_decode_tab", past the byte;
// anything else through the value kernel and "_switch_table" on its value type.
void _ValueDecoder::dispatch() {
  Link("_decode_fast");
  Byte({0x48, 0x8D, 0x3D});  // LEAQ _decode_tab(RIP), DI
  Sref("_decode_tab", 4);
  Emit("MOVLQSX", {Sib(_DI, _AX, 4, 0), _AX});
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JE", "_decode_native");
  Emit("ADDQ", {Imm(1), _IC});
  Emit("ADDQ", {_DI, _AX});
  Rjmp("JMP", _AX);

  Link("_decode_native");
  Emit("MOVQ", {_IP, _DI});
  Emit("MOVQ", {_IL, _SI});
  Emit("MOVQ", {_IC, _DX});
  Emit("LEAQ", {_VAR_ss, _CX});
  Emit("MOVQ", {_VAR_kf, _R8});
  call(fn(native::Table().value));
  Emit("MOVQ", {_AX, _IC});
  Emit("MOVQ", {_VAR_ss_Vt, _AX});
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error");
  Sjmp("JE", "_invalid_vtype");
  Emit("CMPQ", {_AX, Imm(types::V_MAX)});
  Sjmp("JA", "_invalid_vtype");
  Byte({0x48, 0x8D, 0x3D});  // LEAQ _switch_table(RIP), DI
  Sref("_switch_table", 4);
  Emit("MOVLQSX", {Sib(_DI, _AX, 4, -4), _AX});
  Emit("ADDQ", {_DI, _AX});
  Rjmp("JMP", _AX);
}

void _ValueDecoder::setScalar(const void* f, AsmOperand arg) {
  valueSlot();
  if (arg.kind != jit::OperandKind::None) Emit("MOVQ", {arg, _SI});
  call(f);
  Sjmp("JMP", "_pop_next");
}

// null, true and false; SI is the literal's first byte.
void _ValueDecoder::literals() {
  Link("_decode_V_NULL");
  Emit("LEAQ", {Ptr(_IC, -4), _SI});
  setScalar(fn(&generic_set_null), AsmOperand{});
  Link("_decode_V_TRUE");
  Emit("LEAQ", {Ptr(_IC, -4), _SI});
  setScalar(fn(&generic_set_bool), Imm(1));
  Link("_decode_V_FALSE");
  Emit("LEAQ", {Ptr(_IC, -5), _SI});
  setScalar(fn(&generic_set_bool), Imm(0));
}

// A number text of at least minBytes bytes is shown to generic_note_number (the shorter ones
// the validating parser reads as the kernel does); then the options into AX again.
void _ValueDecoder::noteNumber(int64_t minBytes, const char* done) {
  Emit("MOVQ", {_IC, _SI});
  Emit("SUBQ", {_VAR_ss_Ep, _SI});
  Emit("CMPQ", {_SI, Imm(minBytes)});
  Sjmp("JB", done);
  Emit("MOVQ", {_VAR_ss_Ep, _AX});
  Emit("LEAQ", {Sib(_IP, _AX, 1, 0), _DI});
  call(fn(&generic_note_number));
  Link(done);
  Emit("MOVQ", {_VAR_df, _AX});
}

// Numbers: number text under OptionUseNumber, integers as int64 under OptionUseInt64, floats
// otherwise. SI is the number's first byte. A float the parser reads its own way has five bytes
// or more ("1e309"), an integer 200 or more: shorter ones are not noted.
void _ValueDecoder::numbers() {
  Link("_decode_V_DOUBLE");
  Emit("MOVQ", {_VAR_df, _AX});
  Emit("BTQ", {Imm(_B_use_number), _AX});
  Sjmp("JB", "_use_number");
  Emit("MOVQ", {_IC, _SI});
  Emit("SUBQ", {_VAR_ss_Ep, _SI});
  Emit("CMPQ", {_SI, Imm(5)});
  Sjmp("JB", "_use_float64");
  // Shown to generic_note_number and stored in one call.
  Emit("MOVQ", {_VAR_ss_Ep, _SI});
  valueSlot();
  Emit("MOVQ", {_VAR_ss_Dv, _SI});
  Emit("MOVQ", {_VAR_ss_Ep, _AX});
  Emit("LEAQ", {Sib(_IP, _AX, 1, 0), _DX});
  Emit("MOVQ", {_IC, _CX});
  Emit("SUBQ", {_AX, _CX});
  call(fn(&generic_set_noted_f64));
  Sjmp("JMP", "_pop_next");

  Link("_decode_V_INTEGER");
  Emit("MOVQ", {_VAR_df, _AX});
  Emit("BTQ", {Imm(_B_use_number), _AX});
  Sjmp("JB", "_use_number");
  noteNumber(200, "_noted_integer");
  Emit("BTQ", {Imm(_B_use_int64), _AX});
  Sjmp("JB", "_use_int64");

  Link("_use_float64");
  Emit("MOVQ", {_VAR_ss_Ep, _SI});
  setScalar(fn(&generic_set_f64), _VAR_ss_Dv);
  Link("_use_int64");
  Emit("MOVQ", {_VAR_ss_Ep, _SI});
  setScalar(fn(&generic_set_i64), _VAR_ss_Iv);

  Link("_use_number");
  Emit("MOVQ", {_VAR_ss_Ep, _SI});
  valueSlot();
  Emit("MOVQ", {_VAR_ss_Ep, _AX});
  Emit("LEAQ", {Sib(_IP, _AX, 1, 0), _SI});
  Emit("MOVQ", {_IC, _DX});
  Emit("SUBQ", {_AX, _DX});
  call(fn(&generic_set_number));
  Sjmp("JMP", "_pop_next");
}

// Strings: a key in a new object or after a comma, else a value. The body's escapes are
// checked before the state, so a malformed escape is reported first, at the opening quote.
void _ValueDecoder::strings() {
  // The body (SI pointer, DX length), the first backslash (CX) and the options (R8).
  auto body = [this] {
    Emit("MOVQ", {_VAR_ss_Iv, _AX});
    Emit("LEAQ", {Sib(_IP, _AX, 1, 0), _SI});
    Emit("MOVQ", {_IC, _DX});
    Emit("SUBQ", {_AX, _DX});
    Emit("SUBQ", {Imm(1), _DX});
    Emit("MOVQ", {_VAR_ss_Ep, _CX});
    Emit("MOVQ", {_VAR_df, _R8});
  };
  Link("_decode_V_STRING");
  topState();
  notState(_S_obj_0, _S_obj_sep, "_string_value");
  Emit("MOVQ", {_ST_slot, _DI});
  body();
  Emit("LEAQ", {_VAR_err, _R9});
  call(fn(&generic_map_key));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JE", "_unquote_failed");
  push(_S_obj_delim);
  Sjmp("JMP", "_next");

  Link("_string_value");
  notState(_S_val, _S_arr_0, "_string_rejected");
  Emit("MOVQ", {_ST_slot, _DI});
  body();
  call(fn(&generic_set_string));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNE", "_unquote_error");
  Sjmp("JMP", "_pop_next");

  Link("_string_rejected");
  body();
  Emit("MOVQ", {_SI, _DI});
  Emit("MOVQ", {_DX, _SI});
  Emit("MOVQ", {_CX, _DX});
  Emit("MOVQ", {_R8, _CX});
  call(fn(&generic_check_string));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNE", "_unquote_error");
  Emit("MOVQ", {_VAR_ss_Iv, _SI});
  Emit("SUBQ", {Imm(1), _SI});
  Sjmp("JMP", "_vtype_error");
}

// "[" and "{" where a value is expected: a map goes into the slot at once, a list when it
// closes (its elements gather on the helpers' stack); a list's element 0 gets its entry. Each open container counts against rt::MaxNativeNesting.
void _ValueDecoder::containers() {
  auto open = [this] {
    topState();
    notState(_S_val, _S_arr_0, "_invalid_char");
    Emit("MOVQ", {_VAR_depth, _AX});
    Emit("ADDQ", {Imm(1), _AX});
    Emit("MOVQ", {_AX, _VAR_depth});
    Emit("CMPQ", {_AX, Imm(rt::MaxNativeNesting)});
    Sjmp("JG", "_stack_overflow");
    Emit("MOVQ", {_ST_slot, _DI});
  };
  Link("_decode_V_ARRAY");
  open();
  call(fn(&generic_open_list));
  Emit("MOVQ", {_ST_sp, _CX});
  Emit("MOVQ", {Imm(_S_arr), _ST_state});
  push(_S_arr_0);
  Sjmp("JMP", "_next");

  Link("_decode_V_OBJECT");
  open();
  call(fn(&generic_open_map));
  Emit("MOVQ", {_ST_sp, _CX});
  Emit("MOVQ", {Imm(_S_obj_0), _ST_state});
  Sjmp("JMP", "_next");
}

// ":", ",", "]" and "}".
void _ValueDecoder::separators() {
  Link("_decode_V_KEY_SEP");
  topState();
  Emit("CMPQ", {_AX, Imm(_S_obj_delim)});
  Sjmp("JNE", "_invalid_char");
  Emit("MOVQ", {Imm(_S_val), _ST_state});
  Emit("MOVQ", {Imm(_S_obj), _ST_state_up});
  Sjmp("JMP", "_next");

  Link("_decode_V_ELEM_SEP");
  topState();
  Emit("CMPQ", {_AX, Imm(_S_arr)});
  Sjmp("JE", "_array_sep");
  Emit("CMPQ", {_AX, Imm(_S_obj)});
  Sjmp("JNE", "_invalid_char");
  Emit("MOVQ", {Imm(_S_obj_sep), _ST_state});
  Sjmp("JMP", "_next");

  Link("_array_sep");
  Emit("MOVQ", {_ST_slot, _DI});
  call(fn(&generic_list_append));
  push(_S_val);
  Sjmp("JMP", "_next");

  Link("_decode_V_ARRAY_END");
  topState();
  Emit("CMPQ", {_AX, Imm(_S_arr_0)});
  Sjmp("JE", "_first_item");
  Emit("CMPQ", {_AX, Imm(_S_arr)});
  Sjmp("JNE", "_invalid_char");
  Emit("MOVQ", {_ST_slot, _DI});
  call(fn(&generic_list_close));
  Emit("MOVQ", {_ST_sp, _CX});
  Link("_close");
  Emit("MOVQ", {Imm(0), _ST_slot});
  Emit("SUBQ", {Imm(1), _CX});
  Emit("MOVQ", {_CX, _ST_sp});
  Emit("SUBQ", {Imm(1), _VAR_depth});
  Sjmp("JMP", "_next");

  // An empty list: its element 0 and the list itself are popped.
  Link("_first_item");
  Emit("MOVQ", {Imm(0), _ST_slot});
  Emit("MOVQ", {_ST_slot_up, _DI});
  call(fn(&generic_list_empty));
  Emit("MOVQ", {_ST_sp, _CX});
  Emit("SUBQ", {Imm(1), _CX});
  Sjmp("JMP", "_close");

  Link("_decode_V_OBJECT_END");
  topState();
  notState(_S_obj, _S_obj_0, "_invalid_char");
  Sjmp("JMP", "_close");
}

// "_return": the root value is complete. "_error": the destination is made null. Both end at
// "_epilogue", which stores the position and returns the code.
void _ValueDecoder::epilogue() {
  Link("_return");
  Emit("MOVQ", {Imm(0), _VAR_err});
  Link("_epilogue");
  call(fn(&generic_lists_reset));
  Emit("MOVQ", {_VAR_icp, _AX});
  Emit("MOVQ", {_IC, Ptr(_AX, 0)});
  Emit("MOVQ", {_VAR_err, _AX});
  for (int i = 0; i < 5; i++) Emit("MOVQ", {slot_(_VD_regs + 8 * i), _REG_saved[i]});
  Emit("MOVQ", {slot_(_VD_offs), _BP});
  Emit("ADDQ", {Imm(_VD_size), _SP});
  Emit("RET");
  Link("_error");
  Emit("MOVQ", {_VP, _DI});
  call(fn(&generic_set_null));
  Sjmp("JMP", "_epilogue");
}

void _ValueDecoder::errors() {
  auto fail = [this](uint64_t code) {
    Emit("MOVQ", {Imm(static_cast<int64_t>(code)), _VAR_err});
    Sjmp("JMP", "_error");
  };
  // The end of the text or a NUL byte where a token is expected.
  Link("_decode_V_EOF");
  fail(types::ERR_EOF);
  // A structural character the state does not take: at that byte.
  Link("_invalid_char");
  Emit("SUBQ", {Imm(1), _IC});
  fail(types::ERR_INVALID_CHAR);
  // A value where none is expected: at its first byte (SI).
  Link("_vtype_error");
  Emit("MOVQ", {_SI, _IC});
  fail(types::ERR_INVALID_CHAR);
  // Too deep: just past the token that needed the room.
  Link("_stack_overflow");
  fail(types::ERR_RECURSE_EXCEED_MAX);
  // The value kernel failed (AX the negative code): where it stopped.
  Link("_parsing_error");
  Emit("NEGQ", {_AX});
  Emit("MOVQ", {_AX, _VAR_err});
  Sjmp("JMP", "_error");
  // A malformed escape (AX the code, or already in _VAR_err): at the opening quote.
  Link("_unquote_error");
  Emit("MOVQ", {_AX, _VAR_err});
  Link("_unquote_failed");
  Emit("MOVQ", {_VAR_ss_Iv, _IC});
  Emit("SUBQ", {Imm(1), _IC});
  Sjmp("JMP", "_error");
  Link("_invalid_vtype");
  Emit("MOVQ", {_AX, _DI});
  call(fn(&generic_invalid_vtype));
  Byte({0xCC});
}

// Each word: the handler's offset from its table's start.
void _ValueDecoder::tables() {
  Link("_switch_table");
  for (int64_t k = 0; k < types::V_MAX; k++) Sref(kHandlers[k], -4 * k);
  Link("_decode_tab");
  Sref("_decode_V_EOF", 0);
  for (int b = 1; b < 256; b++) {
    if (const char* h = byteHandler(b)) {
      Sref(h, -4 * static_cast<int64_t>(b));
    } else {
      Byte({0, 0, 0, 0});
    }
  }
}

}  // namespace brisa::internal::decoder::jitdec
