// The helpers that generated typed routines call for the values of "string"-option fields and
// of number-text targets: the text is read in the routine and stored here, by the same rules as
// the non-generating decoder's. Safe from any thread; each call touches only its target.
#pragma once

#include <cstdint>

#include "lib/base/error.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::decoder::jitdec {

extern "C" {
// A string helper (values.h) for a "string"-option field of type arg (a boolean, integer,
// float, text or number-text scalar, a type with its own JSON unmarshaler, or a pointer to
// one): the content, unescaped, is the field's own text (the unmarshaler's text); "null"
// leaves a scalar and clears a pointer. Returns null,
// UnquoteFailedMarker() (invalid escapes), KeyRefusedMarker() for a mismatch at the string,
// with st[0] the mismatching type, or an error handle to keep.
base::Error* jitdec_set_quoted(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                               int64_t* st);
// A string helper for a number-text target (arg: its type): the unescaped content, when it is
// a number, becomes the text; KeyRefusedMarker() when it is none.
base::Error* jitdec_set_number_string(const void* arg, void* vp, const char* p, int64_t n,
                                      uint64_t fv, int64_t* st);
// The number at s[ic, n) (its first byte a minus or a digit) as the text of the number-text
// target at vp; the position past it, or -1 when the number is malformed or beyond the
// floating-point range (the validating parser's rules), the target unchanged.
int64_t jitdec_number_text(void* vp, const char* s, int64_t ic, int64_t n);
// The number kernel's reading (v: a double, or infinity) of s[start, end) made the validating
// parser's where the two differ (parserReadsOwnWay): v holds the parser's double, or, for a
// number the parser refuses as beyond the range, infinity, and the decode is flagged for the
// parser's report. Other readings are left as they are.
void jitdec_parser_float(const char* s, int64_t start, int64_t end,
                         native::types::JsonState* v, _Stack* st);
}

// The exponent value from which the number kernels stop accumulating an exponent's digits.
inline constexpr int64_t kKernelExponentCap = 10000;

// Whether the validating parser reads the number s[i, end) otherwise than the number kernels
// may: its exponent's value (leading zeros add nothing) is kKernelExponentCap or more, where the
// kernels stop reading it, so that a long mantissa far from its point reads wrong there (the
// parser reads the exact value).
bool parserReadsOwnWay(const char* s, int64_t i, int64_t end);

// The end of the number at s[i, n) by the validating parser's grammar, -1 when malformed or
// when its value overflows a double.
int64_t scanNumberText(const char* s, int64_t i, int64_t n);

}  // namespace brisa::internal::decoder::jitdec
