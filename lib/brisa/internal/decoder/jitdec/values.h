// The helpers that generated typed routines call for storage: strings unescaped into
// std::string, record keys looked up, map entries made and list elements appended through the
// run-time type layer. Safe from any thread; each call touches only the value it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

// The raw string content (between its quotes) unescaped into *out; st holds the string
// kernel's state words, st[3] the first backslash or -1. False when an escape is invalid:
// st[0] holds its offset in the content, st[1] the kernel's negative code.
bool unescapeString(std::string_view raw, uint64_t fv, std::string* out, int64_t* st);

extern "C" {
// Each string helper takes its argument, the target, the raw content (p, n), the option word
// and the frame's state words; it returns null, UnquoteFailedMarker() or an error handle, and
// leaves its result in st[0].

// The content into the std::string at vp.
base::Error* jitdec_set_string(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                               int64_t* st);
// The base64 text in the content into the byte list at vp (arg: its type); KeyRefusedMarker()
// when it is no valid base64, the list then nil unless its bytes have a text unmarshaler.
base::Error* jitdec_set_bytes(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                              int64_t* st);
// The n bytes at p (a string without escapes) into the std::string at vp.
void jitdec_assign_string(void* vp, const char* p, int64_t n);
// The record field index of the key (arg: the record's field lookup), -1 when unknown; an
// unknown key under OptionDisableUnknown is the unknown-field error.
base::Error* jitdec_struct_field(const void* arg, void* vp, const char* p, int64_t n,
                                 uint64_t fv, int64_t* st);
// The value slot of the key in the map at vp (arg: the map's type), inserted zero when absent
// (st[1]: whether it was).
base::Error* jitdec_map_key_str(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                                int64_t* st);
// The value slot of the key in the map at vp (arg: the map's type) whose key type is read from
// the key text (integers, floats, text unmarshalers: the non-generating decoder's rules),
// inserted zero when absent (st[1]: whether it was); KeyRefusedMarker() when the text is no
// such key.
base::Error* jitdec_map_key_conv(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                                 int64_t* st);
// The value slot of the key in the map from text to text at vp (arg: its type), emptied: each
// member's value overwrites its entry, and a value that is no string leaves the empty text.
base::Error* jitdec_map_key_text(const void* arg, void* vp, const char* p, int64_t n,
                                 uint64_t fv, int64_t* st);
// A nil map at vp becomes an empty one, and its decode starts with no key seen.
void jitdec_map_init(const rtype::Type* t, void* vp, _Stack* st);
// A key repeated in one object replaces the earlier value: the slot of the map at vp (inserted
// by the key's assignment or found) is reset when this decode of the map has met it before.
// Entries older than the decode are decoded over.
void jitdec_map_seen(const rtype::Type* t, void* vp, void* slot, _Stack* st, int64_t inserted);
// What the pointer of type t at vp points to, allocated zero when absent; null when that
// pointer form cannot allocate.
void* jitdec_deref(const rtype::Type* t, void* vp);
// The pointer of type t at vp cleared (a null).
void jitdec_clear_ptr(const rtype::Type* t, void* vp);
// A null for the untyped value at vp: nil, unless it holds a non-null pointer to a pointer,
// which the null clears instead.
void jitdec_any_null(rtype::Any* vp);
// A null for the list or map of type t at vp: nil (an empty std::vector or map).
void jitdec_set_nil(const rtype::Type* t, void* vp);
// The byte list at vp made empty and non-nil.
void jitdec_empty_bytes(const rtype::Type* t, void* vp);
// The list at vp made non-nil; its elements stay, to be decoded over (nothing for an array).
void jitdec_slice_init(const rtype::Type* t, void* vp);
// The address of element i of the list at vp: an existing one, or a zero one appended; for a
// fixed array, null past its length.
void* jitdec_slice_at(const rtype::Type* t, void* vp, int64_t i);
// The list at vp cut to its first n elements; the elements of a fixed array from n on zeroed.
void jitdec_slice_finish(const rtype::Type* t, void* vp, int64_t n);
// v, read from the number text p[0, n), stored as a float at dst; false when it lies outside
// the float range (the text decides half way between two floats, Float32FromText).
int64_t jitdec_store_f32(float* dst, const char* p, int64_t n, double v);
}

// Whether t is the map from text to text, which the non-generating decoder decodes by its own
// rule (above).
bool isTextMap(const rtype::Type* t);

// What jitdec_map_key_conv returns for a key text that is no key of the map's key type, and
// jitdec_set_bytes for a text that is no base64.
const void* KeyRefusedMarker();

// Forgets the keys seen (the stack record goes back to its pool); frees them with free_.
void clearMapScopes(_Stack* st);
void freeMapScopes(_Stack* st);

}  // namespace brisa::internal::decoder::jitdec
