#include "lib/brisa/internal/decoder/jitdec/unmarshal.h"

#include <cstring>
#include <string>

#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"
#include "lib/brisa/internal/decoder/jitdec/runtime.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"

namespace brisa::internal::decoder::jitdec {

namespace {

// The value that receives the text and its type: the pointer's target (allocated when absent)
// for deref, the pointed-to type at vp for a pointer type without deref, else vp itself.
bool receiver(const rtype::Type*& t, void*& v, bool deref) {
  if (t->kind != rtype::Kind::Pointer) return true;
  if (deref) {
    void* target = t->ptr->get(v);
    if (target == nullptr) target = t->ptr->alloc(v);
    if (target == nullptr) return false;
    v = target;
  }
  t = t->elem;
  return true;
}

base::Error cannotAllocate(const rtype::Type* t) {
  return base::New("json: cannot allocate the target of " + std::string(t->str));
}

base::Error noHook(const rtype::Type* t, const char* what) {
  return base::New(std::string("json: ") + t->str + " has no " + what);
}

}  // namespace

base::Error decodeJsonUnmarshaler(const rtype::Type* t, void* v, std::string_view text) {
  if (t->hooks->unmarshal_json == nullptr) return noHook(t, "UnmarshalJSON");
  base::Error err;
  t->hooks->unmarshal_json(v, text, &err);
  return err;
}

base::Error decodeJsonUnmarshalerQuoted(const rtype::Type* t, void* v, std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return base::MakeError<MismatchQuotedError>();
  }
  return decodeJsonUnmarshaler(t, v, text.substr(1, text.size() - 2));
}

base::Error decodeTextUnmarshaler(const rtype::Type* t, void* v, std::string_view text) {
  if (t->hooks->unmarshal_text == nullptr) return noHook(t, "UnmarshalText");
  base::Error err;
  t->hooks->unmarshal_text(v, text, &err);
  return err;
}

const void* QuotedMismatchMarker() {
  static const char marker = 0;
  return &marker;
}

const void* UnquoteFailedMarker() {
  static const char marker = 0;
  return &marker;
}

namespace {

base::Error* unmarshalText(const rtype::Type* vt, void* vp, const char* p, int64_t n, uint64_t fv,
                           int64_t* st, bool deref) {
  const rtype::Type* t = vt;
  void* v = vp;
  if (!receiver(t, v, deref)) return HeapError(cannotAllocate(vt));
  std::string content;
  if (!unescapeString(std::string_view(p, static_cast<size_t>(n)), fv, &content, st)) {
    return const_cast<base::Error*>(static_cast<const base::Error*>(UnquoteFailedMarker()));
  }
  return HeapError(decodeTextUnmarshaler(t, v, content));
}

base::Error* unmarshalJson(const rtype::Type* vt, void* vp, const char* p, int64_t n,
                           int64_t deref, int64_t quoted) {
  const rtype::Type* t = vt;
  void* v = vp;
  if (!receiver(t, v, deref != 0)) return HeapError(cannotAllocate(vt));
  const std::string_view text(p, static_cast<size_t>(n));
  if (!quoted) return HeapError(decodeJsonUnmarshaler(t, v, text));
  base::Error err = decodeJsonUnmarshalerQuoted(t, v, text);
  if (base::As<MismatchQuotedError>(err) != nullptr) {
    return const_cast<base::Error*>(static_cast<const base::Error*>(QuotedMismatchMarker()));
  }
  return HeapError(std::move(err));
}

}  // namespace

// None throws: an unmarshaler (or the handle of its error) that runs out of memory is noted
// (out_of_memory.h) and the routine goes on as after a success.
extern "C" {

base::Error* jitdec_unmarshal_json(const rtype::Type* vt, void* vp, const char* p, int64_t n,
                                   int64_t deref, int64_t quoted) {
  return GuardedOr<base::Error*>(nullptr,
                                 [&] { return unmarshalJson(vt, vp, p, n, deref, quoted); });
}

base::Error* jitdec_unmarshal_text(const rtype::Type* vt, void* vp, const char* p, int64_t n,
                                   uint64_t fv, int64_t* st) {
  return GuardedOr<base::Error*>(nullptr,
                                 [&] { return unmarshalText(vt, vp, p, n, fv, st, true); });
}

base::Error* jitdec_unmarshal_text_p(const rtype::Type* vt, void* vp, const char* p, int64_t n,
                                     uint64_t fv, int64_t* st) {
  return GuardedOr<base::Error*>(nullptr,
                                 [&] { return unmarshalText(vt, vp, p, n, fv, st, false); });
}

}  // extern "C"

}  // namespace brisa::internal::decoder::jitdec
