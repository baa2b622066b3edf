#include "lib/brisa/internal/decoder/jitdec/runtime.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lib/base64fast/base64fast.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"

namespace brisa::internal::decoder::jitdec {

namespace errs = brisa::internal::decoder::errors;

namespace {

// The handles the routines on st keep pending, in st->kept: each is noted when a frame keeps
// it and forgotten when it is freed or taken by the decode's caller, so that the record owns
// what an exception passing through the frames leaves behind. A frame keeps one handle at a
// time and a nested routine hands its own up before its caller goes on: the handle a nested
// routine hands up is the last one noted, and a frame's pending one the last but that.

// Frees a handle; the out-of-memory handle stays.
void deleteHandle(base::Error* err) {
  if (err != OutOfMemoryHandle()) delete err;
}

// Notes err, kept by a frame (err stays the caller's if that fails); unmarshaler tags an
// unmarshaler's own error. A handle handed up by a nested routine is noted already, with its
// tag; the out-of-memory handle is never noted.
void noteKept(_Stack* st, base::Error* err, bool unmarshaler) {
  if (err == OutOfMemoryHandle()) return;
  if (st->kept == nullptr) st->kept = new std::vector<_KeptHandle>();
  if (st->kept->empty() || st->kept->back().err != err) {
    st->kept->push_back(_KeptHandle{err, unmarshaler});
  }
}

// Forgets err if it is among the last noted handles; tells whether it was noted as an
// unmarshaler's own.
bool forgetKept(_Stack* st, base::Error* err, size_t last) {
  std::vector<_KeptHandle>* kept = st->kept;
  if (kept == nullptr) return false;
  bool unmarshaler = false;
  for (size_t i = kept->size(); i > 0 && kept->size() - i < last; i--) {
    if ((*kept)[i - 1].err != err) continue;
    unmarshaler = (*kept)[i - 1].unmarshaler;
    kept->erase(kept->begin() + static_cast<std::ptrdiff_t>(i - 1));
    break;
  }
  if (kept->empty()) {
    delete kept;
    st->kept = nullptr;
  }
  return unmarshaler;
}

// Whether err, handed up by a nested routine (the last noted handle then), is an unmarshaler's
// own error. A fresh error is never noted: an address that a freed handle had means nothing.
bool handedUpUnmarshaler(const _Stack* st, const base::Error* err) {
  return st->kept != nullptr && !st->kept->empty() && st->kept->back().err == err &&
         st->kept->back().unmarshaler;
}

// Frees a handle just made or handed up by a nested routine.
void freeHandle(_Stack* st, base::Error* err) {
  forgetKept(st, err, 1);
  deleteHandle(err);
}

// Frees a frame's pending handle.
void freePending(_Stack* st, base::Error* err) {
  forgetKept(st, err, 2);
  deleteHandle(err);
}

// The frame's answer to err where keeping it cannot allocate (noted): err and what the frame
// kept pending go, and the out-of-memory handle ends the routine.
base::Error* endOutOfMemory(base::Error* err, const void** et, int64_t* ic, _Stack* st) {
  freeHandle(st, err);
  if (*et == KeptErrorMarker()) freePending(st, reinterpret_cast<base::Error*>(*ic));
  *et = nullptr;
  return OutOfMemoryHandle();
}

}  // namespace

base::Error _Decoder::Run(std::string_view text, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                          int64_t* pos) const {
  const DecodeResult r = fn_.As<_DecoderFn>()(text.data(), static_cast<int64_t>(text.size()),
                                              ic, vp, st, fv);
  *pos = r.pos;
  return TakeError(st, r.err);
}

base::Error TakeError(_Stack* st, base::Error* e) {
  st->unmarshalerTaken = 0;
  if (e == nullptr) return nullptr;
  if (e == OutOfMemoryHandle()) return *e;
  st->unmarshalerTaken = forgetKept(st, e, 1) ? 1 : 0;
  std::unique_ptr<base::Error> owned(e);
  return std::move(*owned);
}

void FreeKeptErrors(_Stack* st) noexcept {
  if (st->kept == nullptr) return;
  for (const _KeptHandle& h : *st->kept) deleteHandle(h.err);
  delete st->kept;
  st->kept = nullptr;
}

const void* KeptErrorMarker() {
  static const char marker = 0;
  return &marker;
}

base::Error* HeapError(base::Error e) { return e ? new base::Error(std::move(e)) : nullptr; }

base::Error* OutOfMemoryHandle() {
  // Made without allocating: a message short enough to sit in the string, and a handle that
  // owns nothing.
  static const errs::SyntaxErrorObject object(errs::SyntaxError{
      .Pos = 0, .Src = {}, .Code = 0, .Msg = "out of memory", .Base = 0, .Size = -1});
  static base::Error handle(std::shared_ptr<const base::ErrorObject>(
      std::shared_ptr<const base::ErrorObject>(), &object));
  return &handle;
}

namespace {

// A new heap handle of make's error, or the out-of-memory handle where that cannot allocate
// (noted).
template <typename Make>
base::Error* made(Make make) {
  return GuardedOr<base::Error*>(OutOfMemoryHandle(), [&] { return HeapError(make()); });
}

}  // namespace

extern "C" {

base::Error* jitdec_error_wrap(const char* s, int64_t n, int64_t pos, uint64_t code) {
  return made([&] {
    return errs::ErrorWrap(std::string_view(s, static_cast<size_t>(n)), pos, code);
  });
}

base::Error* jitdec_error_type(const rtype::Type* t) {
  return made([&] { return errs::ErrorType(t); });
}

base::Error* jitdec_error_unsupported(const rtype::Type* t) {
  return made([&] { return errs::ErrorUnsupported(t); });
}

base::Error* jitdec_error_field(const char* p, int64_t n) {
  return made([&] { return errs::ErrorField(std::string_view(p, static_cast<size_t>(n))); });
}

base::Error* jitdec_error_value(const char* p, int64_t n, const rtype::Type* t) {
  return made([&] { return errs::ErrorValue(std::string(p, static_cast<size_t>(n)), t); });
}

base::Error* jitdec_error_mismatch(const char* s, int64_t n, int64_t pos,
                                   const rtype::Type* t) {
  return made([&] {
    return errs::ErrorMismatch(std::string_view(s, static_cast<size_t>(n)), pos, t);
  });
}

base::Error* jitdec_error_base64(int64_t offset) {
  return made([&] { return base::MakeError<base64fast::CorruptInputError>(offset); });
}

base::Error* jitdec_stack_overflow() {
  return made([] { return errs::StackOverflow(); });
}

base::Error* jitdec_error_first(base::Error* err, const char* s, int64_t n, int64_t pos,
                                const rtype::Type* et, _Stack* st) {
  bool syntax = false;
  if (!Guarded([&] { syntax = base::As<errs::SyntaxErrorObject>(*err) != nullptr; })) {
    const void* pending = et;
    return endOutOfMemory(err, &pending, &pos, st);
  }
  if (syntax) {
    if (et == KeptErrorMarker()) freePending(st, reinterpret_cast<base::Error*>(pos));
    return err;
  }
  freeHandle(st, err);
  if (et == KeptErrorMarker()) return reinterpret_cast<base::Error*>(pos);
  return jitdec_error_mismatch(s, n, pos, et);
}

namespace {

// Keeps err as the frame's pending handle.
void keepHandle(base::Error* err, const void** et, int64_t* ic, uint64_t* ed, uint64_t sp,
                _Stack* st, bool unmarshaler) {
  noteKept(st, err, unmarshaler);
  *ed = sp;
  *et = KeptErrorMarker();
  *ic = reinterpret_cast<int64_t>(err);
}

// jitdec_keep for an error that is no unmarshaler's.
base::Error* keepError(base::Error* err, const void** et, int64_t* ic, uint64_t* ed, uint64_t sp,
                       _Stack* st) {
  if (base::As<errs::SyntaxErrorObject>(*err) != nullptr) return err;
  if (*et != nullptr) {
    freeHandle(st, err);
    return nullptr;
  }
  if (const auto* m = base::As<errs::MismatchTypeErrorObject>(*err)) {
    *ed = sp;
    *et = m->Get().Type;
    *ic = m->Get().Pos;
    freeHandle(st, err);
    return nullptr;
  }
  keepHandle(err, et, ic, ed, sp, st, false);
  return nullptr;
}

// jitdec_keep_unmarshaler's work.
void keepUnmarshaler(base::Error* err, const void** et, int64_t* ic, uint64_t* ed, uint64_t sp,
                     _Stack* st) {
  if (*et != nullptr) {
    freeHandle(st, err);
    return;
  }
  keepHandle(err, et, ic, ed, sp, st, true);
}

}  // namespace

// The keeping helpers allocate (the note of a handle, the causes an error is searched
// through) only before err is freed or kept: where that fails, err is still theirs to free.

base::Error* jitdec_keep_unmarshaler(base::Error* err, const void** et, int64_t* ic,
                                     uint64_t* ed, uint64_t sp, _Stack* st) {
  if (Guarded([&] { keepUnmarshaler(err, et, ic, ed, sp, st); })) return nullptr;
  return endOutOfMemory(err, et, ic, st);
}

base::Error* jitdec_keep(base::Error* err, const void** et, int64_t* ic, uint64_t* ed,
                         uint64_t sp, _Stack* st) {
  base::Error* stop = nullptr;
  const bool kept = Guarded([&] {
    if (handedUpUnmarshaler(st, err)) {
      keepUnmarshaler(err, et, ic, ed, sp, st);
    } else {
      stop = keepError(err, et, ic, ed, sp, st);
    }
  });
  return kept ? stop : endOutOfMemory(err, et, ic, st);
}

void jitdec_keep_field(base::Error* err, const void** et, int64_t* ic, uint64_t* ed,
                       uint64_t sp, _Stack* st) {
  if (*et != nullptr && *ed >= sp) {
    if (*et == KeptErrorMarker()) freePending(st, reinterpret_cast<base::Error*>(*ic));
    *et = nullptr;
  }
  if (Guarded([&] { keepError(err, et, ic, ed, sp, st); })) return;
  // The record goes on without memory (the decode then fails): the out-of-memory handle is
  // its pending error unless an earlier one is.
  freeHandle(st, err);
  if (*et != nullptr) return;
  *ed = sp;
  *et = KeptErrorMarker();
  *ic = reinterpret_cast<int64_t>(OutOfMemoryHandle());
}

}  // extern "C"

}  // namespace brisa::internal::decoder::jitdec
