// The lazy tree's hooks into the rest of the codec: string quoting and the encoding of untyped
// values for the node encoder. Reentrant.
#pragma once

#include <string_view>

#include "lib/base/error.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/rtype/any.h"

namespace brisa::ast {

// Appends s as a JSON string literal.
void quote(internal::encoder::Buf* buf, std::string_view s);

// Appends the encoder's text of v, without a trailing newline.
base::Error encodeInterface(internal::encoder::Buf* buf, const rtype::Any& v);

}  // namespace brisa::ast
