#include "lib/brisa/internal/decoder/jitdec/quoted.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"
#include "lib/brisa/internal/decoder/jitdec/runtime.h"
#include "lib/brisa/internal/decoder/jitdec/unmarshal.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"
#include "lib/brisa/internal/decoder/optdec/context.h"
#include "lib/brisa/internal/decoder/optdec/parser.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

namespace {

using rtype::Kind;
using rtype::Type;

base::Error* marker(const void* m) {
  return const_cast<base::Error*>(static_cast<const base::Error*>(m));
}

// A mismatch of t at the string: the routine records it from st[0].
base::Error* mismatch(const Type* t, int64_t* st) {
  st[0] = reinterpret_cast<int64_t>(t);
  return marker(KeyRefusedMarker());
}

// The content s (unescaped) of a string for the scalar of type t at vp; a type with its own
// JSON unmarshaler gets the content as its text.
base::Error* storeQuoted(const Type* t, void* vp, std::string_view s, int64_t* st) {
  if (t->hooks->unmarshal_json) return HeapError(decodeJsonUnmarshaler(t, vp, s));
  if (optdec::IsIntKind(t->kind)) {
    auto r = optdec::ParseI64(s);
    if (!r.ok()) return HeapError(r.err());
    return optdec::StoreInt(t, vp, r.value()) ? nullptr : mismatch(t, st);
  }
  if (optdec::IsUintKind(t->kind)) {
    auto r = optdec::ParseU64(s);
    if (!r.ok()) return HeapError(r.err());
    return optdec::StoreUint(t, vp, r.value()) ? nullptr : mismatch(t, st);
  }
  if (t->kind == Kind::Bool) {
    auto r = optdec::ParseBool(s);
    if (!r.ok()) return mismatch(t, st);
    *static_cast<bool*>(vp) = r.value();
    return nullptr;
  }
  if (t == optdec::JsonNumberType()) {
    if (!utils::IsValidNumber(s)) return mismatch(t, st);
    static_cast<std::string*>(vp)->assign(s);
    return nullptr;
  }
  if (t->kind == Kind::String) {
    auto r = optdec::Unquote(s);
    if (!r.ok()) return mismatch(optdec::StringType(), st);
    *static_cast<std::string*>(vp) = std::move(r).value();
    return nullptr;
  }
  auto r = optdec::ParseF64(s);
  if (!r.ok() || !optdec::StoreFloat(t, vp, r.value(), s)) return mismatch(t, st);
  return nullptr;
}

bool digit(const char* s, int64_t i, int64_t n) { return i < n && s[i] >= '0' && s[i] <= '9'; }

// Whether the number s[start, end) overflows a double as the validating parser decides it.
bool overflows(const char* s, int64_t start, int64_t end) {
  double d = 0;
  return !optdec::ParseReal(s + start, s + end, &d);
}

}  // namespace

bool parserReadsOwnWay(const char* s, int64_t i, int64_t end) {
  // The exponent's digits end the number: found from its end.
  int64_t k = end;
  while (k > i && s[k - 1] >= '0' && s[k - 1] <= '9') k--;
  const int64_t digits = k;
  if (k > i && (s[k - 1] == '+' || s[k - 1] == '-')) k--;
  if (k <= i || (s[k - 1] != 'e' && s[k - 1] != 'E')) return false;
  return optdec::ExponentValue(s + digits, s + end, kKernelExponentCap) == kKernelExponentCap;
}

int64_t scanNumberText(const char* s, int64_t i, int64_t n) {
  const int64_t start = i;
  if (i < n && s[i] == '-') i++;
  if (!digit(s, i, n)) return -1;
  bool isFloat = false;
  if (s[i] == '0') {
    i++;
  } else {
    while (digit(s, i, n)) i++;
  }
  if (i < n && s[i] == '.') {
    isFloat = true;
    i++;
    if (!digit(s, i, n)) return -1;
    while (digit(s, i, n)) i++;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    isFloat = true;
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    if (!digit(s, i, n)) return -1;
    while (digit(s, i, n)) i++;
  }
  // Integers of up to 19 digits always fit; longer ones go the float way, as in the parser.
  const int64_t digits = i - start - (s[start] == '-' ? 1 : 0);
  if (!isFloat && digits <= 19) return i;
  if (overflows(s, start, i)) return -1;
  return i;
}

namespace {

base::Error* setQuoted(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                       int64_t* st) {
  const auto* t = static_cast<const Type*>(arg);
  std::string_view s(p, static_cast<size_t>(n));
  std::string unescaped;
  if (st[3] >= 0) {
    if (!unescapeString(s, fv, &unescaped, st)) return marker(UnquoteFailedMarker());
    s = unescaped;
  }
  if (s == "null") {
    if (t->kind == Kind::Pointer) t->ptr->clear(vp);
    return nullptr;
  }
  if (t->kind == Kind::Pointer) {
    void* pointee = optdec::PointeeOrNew(t, vp);
    if (pointee == nullptr) return HeapError(errors::ErrorType(t));
    return storeQuoted(t->elem, pointee, s, st);
  }
  return storeQuoted(t, vp, s, st);
}

base::Error* setNumberString(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                             int64_t* st) {
  std::string_view s(p, static_cast<size_t>(n));
  std::string unescaped;
  if (st[3] >= 0) {
    if (!unescapeString(s, fv, &unescaped, st)) return marker(UnquoteFailedMarker());
    s = unescaped;
  }
  if (!utils::IsValidNumber(s)) return mismatch(static_cast<const Type*>(arg), st);
  static_cast<std::string*>(vp)->assign(s);
  return nullptr;
}

}  // namespace

// None throws: out of memory, the target keeps what it held (out_of_memory.h).
extern "C" {

base::Error* jitdec_set_quoted(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                               int64_t* st) {
  return GuardedOr<base::Error*>(nullptr, [&] { return setQuoted(arg, vp, p, n, fv, st); });
}

base::Error* jitdec_set_number_string(const void* arg, void* vp, const char* p, int64_t n,
                                      uint64_t fv, int64_t* st) {
  return GuardedOr<base::Error*>(nullptr,
                                 [&] { return setNumberString(arg, vp, p, n, fv, st); });
}

void jitdec_parser_float(const char* s, int64_t start, int64_t end,
                         native::types::JsonState* v, _Stack* st) {
  using native::types::V_DOUBLE;
  const int64_t infinite = -static_cast<int64_t>(native::types::ERR_FLOAT_INFINITY);
  if (v->Vt != V_DOUBLE && v->Vt != infinite) return;
  if (!parserReadsOwnWay(s, start, end)) return;
  double d = 0;
  // The parser's reading allocates only for a number past the range (a copy for strtod).
  const bool finite =
      GuardedOr<bool>(false, [&] { return optdec::ParseReal(s + start, s + end, &d); });
  if (finite) {
    v->Vt = V_DOUBLE;
    v->Dv = d;
    return;
  }
  // Past the range (or without memory to tell): a mismatch here, and once the decode ends the
  // parser's check reports the number as it refuses it.
  v->Vt = infinite;
  st->skipped = 1;
}

int64_t jitdec_number_text(void* vp, const char* s, int64_t ic, int64_t n) {
  const int64_t end = scanNumberText(s, ic, n);
  if (end >= 0) {
    Guarded([&] { static_cast<std::string*>(vp)->assign(s + ic, static_cast<size_t>(end - ic)); });
  }
  return end;
}

}  // extern "C"

}  // namespace brisa::internal::decoder::jitdec
