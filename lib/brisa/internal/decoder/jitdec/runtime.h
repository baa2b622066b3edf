// What generated typed routines call and how they are called: the routine's C signature, the
// handle that runs a loaded routine and takes over the error it returns, and the error
// constructors that the routines' exits call. No helper lets a failed allocation into the
// routine (out_of_memory.h); all of it is safe from any thread (each call with its own _Stack).
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/base/error.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/brisa/loader/loader.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

// What a routine returns: the position where decoding stopped and the error (a heap handle the
// caller takes over), null on success.
struct DecodeResult {
  int64_t pos;
  base::Error* err;
};

// A generated typed routine: text, its length, the start position, the target, the stack record
// and the option word.
using _DecoderFn = DecodeResult (*)(const char* s, int64_t n, int64_t ic, void* vp, _Stack* st,
                                    uint64_t fv);

// A loaded routine. Copies share the code; it stays loaded while a copy lives.
class _Decoder {
 public:
  _Decoder() = default;
  explicit _Decoder(loader::Function fn) : fn_(std::move(fn)) {}

  explicit operator bool() const { return static_cast<bool>(fn_); }
  const loader::Function& Function() const { return fn_; }

  // Runs the routine on text from position ic; returns the error and stores the stop position.
  base::Error Run(std::string_view text, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                  int64_t* pos) const;

 private:
  loader::Function fn_;
};

// Takes over the error handle e that a routine run on st returned (null for none);
// st->unmarshalerTaken tells whether it was an unmarshaler's own error.
base::Error TakeError(_Stack* st, base::Error* e);

// Frees the error handles that routines on st kept and did not hand up: what an exception
// passing through them left behind.
void FreeKeptErrors(_Stack* st) noexcept;

// A heap handle of e for generated code to carry (null for no error); the routine's caller
// takes it over.
base::Error* HeapError(base::Error e);

// The handle the helpers answer with where they cannot allocate the error they make or keep (the
// failure noted, out_of_memory.h): a syntax error, so that each routine ends at once, and the
// decode's entry throws std::bad_alloc. Made without allocating, shared, never freed.
base::Error* OutOfMemoryHandle();

// The marker that _VAR_et holds when the pending error is a finished handle (in _VAR_ic): an
// unmarshaler's error, an unknown field, a nested decoder's error.
const void* KeptErrorMarker();

extern "C" {
// The exits' constructors: each returns a new heap handle of the error (the out-of-memory
// handle where it cannot allocate one).
base::Error* jitdec_error_wrap(const char* s, int64_t n, int64_t pos, uint64_t code);
base::Error* jitdec_error_type(const rtype::Type* t);
// The error of a value for a type no decoder fills (channels, functions, complex numbers).
base::Error* jitdec_error_unsupported(const rtype::Type* t);
base::Error* jitdec_error_field(const char* p, int64_t n);
base::Error* jitdec_error_value(const char* p, int64_t n, const rtype::Type* t);
base::Error* jitdec_error_mismatch(const char* s, int64_t n, int64_t pos,
                                   const rtype::Type* t);
base::Error* jitdec_error_base64(int64_t offset);
base::Error* jitdec_stack_overflow();
// The error of a decode that stopped with err while the error of et at pos was pending: the
// pending one (err freed), unless err is a syntax error, which the whole value's check reports
// anyway (the pending one freed). For et KeptErrorMarker(), pos is the handle.
base::Error* jitdec_error_first(base::Error* err, const char* s, int64_t n, int64_t pos,
                                const rtype::Type* et, _Stack* st);
// Keeps err as the pending error (*et, *ic, *ed as in the frame; sp the save-stack bytes in
// use) unless one is pending already, in which case err is freed: a mismatch as its type and
// position, any other error as a handle. Decoding goes on after it, as the non-generating
// decoder keeps the first error of a value and goes on. A syntax error is returned: it ends
// the decode.
// An unmarshaler's error that a nested routine hands up (noted in st with the unmarshaler tag)
// is kept as it is. A handle kept is noted in st->kept, with its tag, until it is freed or
// handed to the decode's caller; the tag goes with it.
base::Error* jitdec_keep(base::Error* err, const void** et, int64_t* ic, uint64_t* ed,
                         uint64_t sp, _Stack* st);
// An unmarshaler's own error (err) is kept as it is, unless one is pending: a mismatch or a
// syntax error in it is about the unmarshaler's text, not the decoded one, and ends nothing,
// as in the non-generating decoder. st notes it, tagged as an unmarshaler's. Returns null.
base::Error* jitdec_keep_unmarshaler(base::Error* err, const void** et, int64_t* ic,
                                     uint64_t* ed, uint64_t sp, _Stack* st);
// An unknown field (err) under DisallowUnknownFields ends its record: what the record kept
// (pending at sp or deeper) gives way to it; an error kept before the record comes first.
void jitdec_keep_field(base::Error* err, const void** et, int64_t* ic, uint64_t* ed,
                       uint64_t sp, _Stack* st);
}

}  // namespace brisa::internal::decoder::jitdec
