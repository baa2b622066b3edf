#include "lib/brisa/internal/decoder/jitdec/runtime.h"

#include <memory>
#include <string>

#include "lib/base64fast/base64fast.h"
#include "lib/brisa/internal/decoder/errors/errors.h"

namespace brisa::internal::decoder::jitdec {

namespace errs = brisa::internal::decoder::errors;

base::Error _Decoder::Run(std::string_view text, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                          int64_t* pos) const {
  const DecodeResult r = fn_.As<_DecoderFn>()(text.data(), static_cast<int64_t>(text.size()),
                                              ic, vp, st, fv);
  *pos = r.pos;
  if (r.err == nullptr) return nullptr;
  std::unique_ptr<base::Error> owned(r.err);
  return *owned;
}

const void* KeptErrorMarker() {
  static const char marker = 0;
  return &marker;
}

base::Error* HeapError(base::Error e) { return e ? new base::Error(std::move(e)) : nullptr; }

extern "C" {

base::Error* jitdec_error_wrap(const char* s, int64_t n, int64_t pos, uint64_t code) {
  return HeapError(errs::ErrorWrap(std::string_view(s, static_cast<size_t>(n)), pos, code));
}

base::Error* jitdec_error_type(const rtype::Type* t) { return HeapError(errs::ErrorType(t)); }

base::Error* jitdec_error_unsupported(const rtype::Type* t) {
  return HeapError(errs::ErrorUnsupported(t));
}

base::Error* jitdec_error_field(const char* p, int64_t n) {
  return HeapError(errs::ErrorField(std::string_view(p, static_cast<size_t>(n))));
}

base::Error* jitdec_error_value(const char* p, int64_t n, const rtype::Type* t) {
  return HeapError(errs::ErrorValue(std::string(p, static_cast<size_t>(n)), t));
}

base::Error* jitdec_error_mismatch(const char* s, int64_t n, int64_t pos,
                                   const rtype::Type* t) {
  return HeapError(errs::ErrorMismatch(std::string_view(s, static_cast<size_t>(n)), pos, t));
}

base::Error* jitdec_error_base64(int64_t offset) {
  return HeapError(base::MakeError<base64fast::CorruptInputError>(offset));
}

base::Error* jitdec_stack_overflow() { return HeapError(errs::StackOverflow()); }

base::Error* jitdec_error_first(base::Error* err, const char* s, int64_t n, int64_t pos,
                                const rtype::Type* et) {
  if (base::As<errs::SyntaxErrorObject>(*err) != nullptr) {
    if (et == KeptErrorMarker()) delete reinterpret_cast<base::Error*>(pos);
    return err;
  }
  delete err;
  if (et == KeptErrorMarker()) return reinterpret_cast<base::Error*>(pos);
  return jitdec_error_mismatch(s, n, pos, et);
}

base::Error* jitdec_keep_unmarshaler(base::Error* err, const void** et, int64_t* ic,
                                     uint64_t* ed, uint64_t sp, _Stack* st) {
  if (*et != nullptr) {
    delete err;
    return nullptr;
  }
  *ed = sp;
  st->unmarshalerError = err->get();
  *et = KeptErrorMarker();
  *ic = reinterpret_cast<int64_t>(err);
  return nullptr;
}

base::Error* jitdec_keep(base::Error* err, const void** et, int64_t* ic, uint64_t* ed,
                         uint64_t sp, _Stack* st) {
  if (st != nullptr && err->get() == st->unmarshalerError) {
    return jitdec_keep_unmarshaler(err, et, ic, ed, sp, st);
  }
  if (base::As<errs::SyntaxErrorObject>(*err) != nullptr) return err;
  if (*et != nullptr) {
    delete err;
    return nullptr;
  }
  *ed = sp;
  if (const auto* m = base::As<errs::MismatchTypeErrorObject>(*err)) {
    *et = m->Get().Type;
    *ic = m->Get().Pos;
    delete err;
    return nullptr;
  }
  *et = KeptErrorMarker();
  *ic = reinterpret_cast<int64_t>(err);
  return nullptr;
}

void jitdec_keep_field(base::Error* err, const void** et, int64_t* ic, uint64_t* ed,
                       uint64_t sp) {
  if (*et != nullptr && *ed >= sp) {
    if (*et == KeptErrorMarker()) delete reinterpret_cast<base::Error*>(*ic);
    *et = nullptr;
  }
  jitdec_keep(err, et, ic, ed, sp, nullptr);
}

}  // extern "C"

}  // namespace brisa::internal::decoder::jitdec
