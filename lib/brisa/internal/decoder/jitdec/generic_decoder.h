// The generic value decoder as generated code: _ValueDecoder emits one x86-64 routine,
// "decode_value", that decodes one JSON value into an untyped value with an explicit state stack
// in the caller's _Stack (no recursion, a fixed frame). The generator runs on one thread; the
// routine may run on any number of threads, each call with its own _Stack.
#pragma once

#include <cstdint>

#include "lib/base/result.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/brisa/internal/jit/assembler.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/rtype/any.h"

namespace brisa::internal::decoder::jitdec {

// The routine: decodes the value that starts at *ic of the text s (blanks allowed before it)
// into *vp; returns 0 or a parsing code (1 eof, 2 invalid char, 7 nesting, or the kernels'
// codes) and leaves in *ic the position just past the value, or where it failed. On failure
// *vp is null. df is the decoder option word (OptionUseInt64, OptionUseNumber,
// OptionUseUnicodeErrors and OptionValidateString are read). Containers nest at most
// rt::MaxNativeNesting levels, so that the result can be destroyed on a worker stack.
using _GenericFn = uint64_t (*)(const native::types::TextRef* s, int64_t* ic, rtype::Any* vp,
                                _Stack* st, uint64_t df);

class _ValueDecoder : public jit::BaseAssembler {
 public:
  _ValueDecoder();

  // The bytes its prologue lowers SP by; BP and the preserved registers are stored at the top
  // (jit::NewStoredFrameTable describes the frame).
  static constexpr int64_t kFrameSize = 136;

  // Generates and loads the routine "decode_value"; a failing load is an error.
  base::Result<loader::Function> build();

 private:
  void compile();
  void prologue();
  void next();
  void dispatch();
  void literals();
  void numbers();
  void strings();
  void containers();
  void separators();
  void epilogue();
  void errors();
  void tables();

  // Jumps to label when the state in AX is not one of a and b.
  void notState(int64_t a, int64_t b, const char* label);
  // The state of the top entry into AX (its index in CX).
  void topState();
  // The slot of the top entry into DI, after its state was checked to take a value; pos (a
  // register other than CX, DI, AX) holds the value's first byte for "_vtype_error".
  void valueSlot();
  // A scalar's store: the slot checked (SI the value's first byte), then fn(slot, arg) unless
  // arg is none, fn(slot) then, and the entry popped.
  void setScalar(const void* fn, jit::AsmOperand arg);
  // Shows the number text (from _VAR_ss_Ep to the position) to generic_note_number when it has
  // minBytes bytes or more, then loads the options into AX; done names the label after it.
  void noteNumber(int64_t minBytes, const char* done);
  // Pushes (state, slot in AX) on the state stack; "_stack_overflow" when it is full.
  void push(int64_t state);
  void call(const void* fn);
};

}  // namespace brisa::internal::decoder::jitdec
