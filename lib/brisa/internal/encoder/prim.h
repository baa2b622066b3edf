// The primitives the interpreter leaves to ordinary functions: the null literal, calling a
// value's JSON or text marshaler and checking, compacting or quoting its output, compaction
// and indentation of JSON text, and the omitzero test. Reentrant; no shared state.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/brisa/internal/encoder/ir.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/brisa/internal/resolver/resolver.h"

namespace brisa::internal::encoder {

void EncodeNil(Buf* b);
// The bytes of the std::vector<uint8_t> at vec as a quoted standard base64 text.
void EncodeBase64(Buf* b, const void* vec);
// A JSON number text: "0" when empty, an error when it is not a valid number.
base::Error EncodeNumber(Buf* b, const std::string& num);
// Calls the JSON marshaler of m->recv on the value at recv and appends its output (compacted
// with CompactMarshaler, validated unless NoValidateJSONMarshaler).
base::Error EncodeJsonMarshaler(Buf* b, const MarshalTarget* m, const void* recv, Options fv);
// Calls the text marshaler and appends its output quoted (unquoted with NoQuoteTextMarshaler).
base::Error EncodeTextMarshaler(Buf* b, const MarshalTarget* m, const void* recv, Options fv);

// Appends the JSON text without insignificant white space; invalid JSON is a SyntaxError.
base::Error Compact(Buf* b, std::string_view json);
// Appends the JSON text indented: each member and element on its own line starting with
// prefix and one indent per level, "{}" and "[]" kept, one space after each colon.
base::Error Indent(Buf* b, std::string_view json, std::string_view prefix, std::string_view indent);

// The omitzero test of the field's value at p.
bool IsZero(const void* p, const resolver::FieldMeta* fm);

}  // namespace brisa::internal::encoder
