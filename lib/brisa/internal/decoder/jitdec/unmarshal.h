// The unmarshaler callbacks of generated typed routines: they hand a value's raw JSON, or its
// unescaped string, to the type's own UnmarshalJSON or UnmarshalText. The routines reach them
// through the jitdec_unmarshal_* entries, which also follow (and allocate) a pointer target.
// Pure functions over the caller's target; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/base/error.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

// The error of the quoted JSON unmarshaler for a value that is not a string: "mismatch quoted".
class MismatchQuotedError : public base::ErrorObject {
 public:
  std::string Message() const override { return "mismatch quoted"; }
};

// UnmarshalJSON of the value v of type t with the text as it is.
base::Error decodeJsonUnmarshaler(const rtype::Type* t, void* v, std::string_view text);
// UnmarshalJSON with the text between the quotes of a JSON string (escapes untouched); a text
// that is not quoted at both ends gives a MismatchQuotedError.
base::Error decodeJsonUnmarshalerQuoted(const rtype::Type* t, void* v, std::string_view text);
// UnmarshalText of the value v of type t.
base::Error decodeTextUnmarshaler(const rtype::Type* t, void* v, std::string_view text);

// What the jitdec_unmarshal_* entries return besides null (success) and an error handle.
const void* QuotedMismatchMarker();   // the quoted unmarshaler saw no string: a mismatch
const void* UnquoteFailedMarker();    // the string's escapes are invalid (see below)

extern "C" {
// Calls the JSON unmarshaler for the value at vp of type vt. deref: vt is a pointer type whose
// target (allocated when absent) receives the text; otherwise, for a pointer type vt, vp itself
// is the receiver of vt's element type. quoted picks the quoted callback.
base::Error* jitdec_unmarshal_json(const rtype::Type* vt, void* vp, const char* p, int64_t n,
                                   int64_t deref, int64_t quoted);
// The same (following the pointer) for the text unmarshaler with the raw content of a JSON
// string, unescaped here (fv:
// the option word, whose bit 2 makes an invalid Unicode escape an error instead of U+FFFD).
// When the escapes are invalid it returns UnquoteFailedMarker() with st[0] = the offset of the
// failure in the content and st[1] = minus the error code.
base::Error* jitdec_unmarshal_text(const rtype::Type* vt, void* vp, const char* p, int64_t n,
                                   uint64_t fv, int64_t* st);
// jitdec_unmarshal_text without following the pointer: vp is the receiver of vt's element.
base::Error* jitdec_unmarshal_text_p(const rtype::Type* vt, void* vp, const char* p, int64_t n,
                                     uint64_t fv, int64_t* st);
}

}  // namespace brisa::internal::decoder::jitdec
