// The encoder's text functions over the codec's kernels: JSON string quoting (plain and doubly
// quoted), HTML escaping of finished text, one-value validation and the number appenders. All append to a Buf and are reentrant.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "lib/brisa/internal/encoder/buf.h"

namespace brisa::internal::encoder {

// Appends val as a JSON string literal; with dbl, quoted once more for a string in a string.
void Quote(Buf* b, std::string_view val, bool dbl);
// Appends src with & < > U+2028 U+2029 escaped.
void HtmlEscape(Buf* dst, std::string_view src);
// Whether data is exactly one JSON value with optional blanks around it, and the value's start
// (or the failing position); empty data gives (false, -1).
std::pair<bool, int64_t> Valid(std::string_view data);

void F64toa(Buf* b, double v);
void F32toa(Buf* b, float v);
void I64toa(Buf* b, int64_t v);
void U64toa(Buf* b, uint64_t v);

}  // namespace brisa::internal::encoder
