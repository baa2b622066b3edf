// The skipping kernel as generated typed routines call it: it skips one value as the validating
// kernel does and, in the same call, checks the skipped text for what that kernel lets by but
// the validating parser refuses (invalid escapes, numbers beyond the floating-point range), so
// that only a value the parser may refuse has the whole value checked by the parser. Pure; any
// thread.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::decoder::jitdec {

// Whether c is a byte of a number's text: a digit, a sign, the point or an exponent's letter.
inline bool numberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the value text s[from, to) that the validating skipping kernel accepted needs the
// validating parser: false only when the parser accepts it too (escapes simple or four hex
// digits, a lone surrogate only without OptionUseUnicodeErrors; numbers within the
// floating-point range as the parser reads them; control bytes only as blanks between tokens;
// under string validation no byte above 0x7f; nesting no deeper than kCheckedNesting).
bool needsParser(const char* s, int64_t from, int64_t to, uint64_t flags);

// Levels a value may nest below the place where a typed decode reads it before the validating
// parser's bound on the whole document (optdec::MaxDepth) comes into question: a typed decode
// stands at most the native nesting budget (with the routines' margin) deep, below half that
// bound. A skipped or untyped value nesting deeper has the document checked by the parser.
inline constexpr int64_t kCheckedNesting = 2048;

// Whether the value text s[from, to) nests more than kCheckedNesting containers deep.
bool nestsDeep(const char* s, int64_t from, int64_t to);

extern "C" {
// skip_one of the native kernels (result and position as it gives them), always validating:
// the parser checks every value whatever OptionNoValidateJSON says, so a skipped value is
// checked here instead of by a second parse. *suspect is set to 1 when the skipped text needs
// the validating parser.
int64_t jitdec_skip_one(const native::types::TextRef* s, int64_t* p,
                        native::types::StateMachine* m, uint64_t flags, uint64_t* suspect);
}

}  // namespace brisa::internal::decoder::jitdec
