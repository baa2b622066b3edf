// Byte lists written as lists of numbers, read for the generated typed routines by the
// non-generating decoder's rules: each element that is no byte (0 to 255 written as an integer)
// stores 0, and the first such list is a mismatch of the list at its opening bracket.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/decoder/jitdec/runtime.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

// The byte value of the number text s[from, to) that the validating skip accepted, or -1 when it
// is no byte.
int byteOf(const char* s, int64_t from, int64_t to);

extern "C" {
// The value at ic (not a string) into the plain byte list of type t at vp, as the routine's
// nested decodes do: a list of numbers here, elements skipped and checked as skipped values
// are; any other value, and malformed text, by the non-generating decoder (jitdec_delegate).
DecodeResult jitdec_byte_numbers(const rtype::Type* t, int64_t ic, void* vp, _Stack* st,
                                 uint64_t fv, const int64_t* text);
}

}  // namespace brisa::internal::decoder::jitdec
