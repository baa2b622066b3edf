// The skipping kernel as generated typed routines call it: it skips one value as the kernel
// does and then looks over the skipped text for what the kernel lets by but the validating
// parser refuses (escapes, numbers out of the floating-point range, control bytes), so that
// only a value with such text has the whole value checked by the parser. Pure; any thread.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::decoder::jitdec {

// Whether the value text s[from, to) that the skipping kernel accepted needs the validating
// parser: false only when the kernel's check covers it (no escape other than the simple ones,
// no exponent, no number of 300 digits or more, no control byte; under string validation no
// byte above 0x7f). With validation off (OptionNoValidateJSON) the kernel checks nothing: true.
bool needsParser(const char* s, int64_t from, int64_t to, uint64_t flags);

extern "C" {
// skip_one of the native kernels (result and position as it gives them); *suspect is set to 1
// when the skipped text needs the validating parser.
int64_t jitdec_skip_one(const native::types::TextRef* s, int64_t* p,
                        native::types::StateMachine* m, uint64_t flags, uint64_t* suspect);
}

}  // namespace brisa::internal::decoder::jitdec
