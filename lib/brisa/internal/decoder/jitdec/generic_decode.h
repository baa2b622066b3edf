// The generic value decoder's entry: the routine "decode_value" is generated and loaded once, on
// first use, and kept for the process; the codec decodes untyped targets through it. Safe from
// any thread (each call with its own _Stack).
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/base/error.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#include "lib/brisa/internal/decoder/jitdec/generic_decoder.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/rtype/any.h"

namespace brisa::internal::decoder::jitdec {

// The loaded routine, or null when it could not be built (the interpreter serves then).
_GenericFn ValueDecoderFn();

// generic::DecodeValue through the generated routine, with st as its stack record: the same
// value, code and position. The routine must exist.
generic::Outcome DecodeValue(std::string_view text, int64_t pos, uint64_t opts, rtype::Any* dst,
                             _Stack* st);

// The codec's path for a target of type rtype::Any: decodes the value at *pos of text into it.
// False when the generated routine does not serve it (nothing was read or written): the target
// holds a non-null pointer (the value decodes into what it points at), the fast untyped builder
// is switched on, or the routine could not be built. Otherwise *err is the decode's error and
// *pos has moved past the value; a malformed value is reported by the non-generating decoder,
// so errors and end positions are the codec's.
bool DecodeAny(std::string_view text, int64_t* pos, uint64_t options, rtype::Any* target,
               base::Error* err);

}  // namespace brisa::internal::decoder::jitdec
