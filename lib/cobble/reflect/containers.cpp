// List, set and map encoders: one routine per class of element (or of key and value),
// chosen through two tables that are filled once before the first descriptor is built.
#include <string>

#include "lib/base/panic.h"
#include "lib/cobble/reflect/access.h"
#include "lib/cobble/reflect/encoder.h"

namespace cobble::reflect {
namespace {

// Groups kinds by the way a value is read and written. Other covers the kinds that are written
// through their own AppendFunc.
enum class Cls { I08, I16, I32, I64, ENUM, STRING, Other };

// Both tables are indexed by the kind itself. They start out zeroed, and a null entry makes the
// update functions fall back to the generic routines.
appendFuncType listAppendFuncs[256];
appendFuncType mapAppendFuncs[256][256];

// Writes one element, key or value at p. C must match the kind of t, since p is cast without a
// check.
template <Cls C>
inline base::Error WriteOne(const tType* t, Writer& b, const void* p) {
  if constexpr (C == Cls::I08) {
    b.PutU8(*static_cast<const uint8_t*>(p));
  } else if constexpr (C == Cls::I16) {
    b.PutBE16(*static_cast<const uint16_t*>(p));
  } else if constexpr (C == Cls::I32) {
    b.PutBE32(*static_cast<const uint32_t*>(p));
  } else if constexpr (C == Cls::I64) {
    b.PutBE64(*static_cast<const uint64_t*>(p));
  } else if constexpr (C == Cls::ENUM) {
    // Keeps the low 32 bits of the 64-bit enum: 0x100000005 is written as 5.
    b.PutBE32(static_cast<uint32_t>(*static_cast<const uint64_t*>(p)));
  } else if constexpr (C == Cls::STRING) {
    std::string_view s = detail::StringValue(t->Str, p);
    b.PutBE32(static_cast<uint32_t>(s.size()));
    b.PutBytes(s.data(), s.size());
  } else {
    if (t->IsPointer) {
      p = t->Deref(p);
      // A null record passes on to its encoder, which writes it as an empty one; other kinds have
      // no such form.
      if (!p && t->T != tSTRUCT) return detail::errNilValue();
    }
    return t->AppendFunc(t->Value(), b, p);
  }
  return nullptr;
}

// Writes the list header; returns the count and the element storage.
inline size_t appendListHeader(const tType* t, Writer& b, const void* p, const char** data) {
  size_t n = 0;
  *data = t->ListData(p, &n);  // nil lists are written as empty ones
  b.PutU8(t->V->WT);
  b.PutBE32(static_cast<uint32_t>(n));
  return n;
}

// Element i lies at i * et->Size. The first error ends the loop, with the header and earlier
// elements already in the writer.
template <Cls C>
base::Error appendList(const tType* t, Writer& b, const void* p) {
  const char* data = nullptr;
  size_t n = appendListHeader(t, b, p, &data);
  const tType* et = t->V;
  for (size_t i = 0; i < n; i++) {
    if (base::Error e = WriteOne<C>(et, b, data + i * et->Size)) return e;
  }
  return nullptr;
}

// The count goes out before the entries, so it can't be corrected later; callers must compare it
// with the entries they really meet.
inline size_t appendMapHeader(const tType* t, Writer& b, const void* p) {
  const rtype::MapOps* mo = t->RT->map;
  size_t n = mo->is_nil(p) ? 0 : mo->len(p);
  b.PutU8(t->K->WT);
  b.PutU8(t->V->WT);
  b.PutBE32(static_cast<uint32_t>(n));
  return n;
}

template <Cls KC, Cls VC>
base::Error appendMap(const tType* t, Writer& b, const void* p) {
  size_t n = appendMapHeader(t, b, p);
  if (n == 0) return nullptr;
  const rtype::MapOps* mo = t->RT->map;
  rtype::MapIter it;
  mo->iter_init(p, &it);
  const void* k;
  void* v;
  // Counts down from the promised number. Two promised and one met leaves 1, and three met leaves
  // -1; checkMapN rejects both.
  int64_t remaining = static_cast<int64_t>(n);
  while (mo->iter_next(&it, &k, &v)) {
    if (base::Error e = WriteOne<KC>(t->K, b, k)) return e;
    if (base::Error e = WriteOne<VC>(t->V, b, v)) return e;
    remaining--;
  }
  return checkMapN(remaining);
}

Cls ClassOf(ttype k) {
  switch (k) {
    case tI08: return Cls::I08;
    case tI16: return Cls::I16;
    case tI32: return Cls::I32;
    case tI64:
    // A double is written as its 8 bytes, so it shares the routine for 64-bit integers.
    case tDOUBLE: return Cls::I64;
    case tENUM: return Cls::ENUM;
    case tSTRING: return Cls::STRING;
    default: return Cls::Other;
  }
}

template <Cls C>
appendFuncType ListFunc() {
  return &appendList<C>;
}

appendFuncType ListFuncFor(Cls c) {
  switch (c) {
    case Cls::I08: return ListFunc<Cls::I08>();
    case Cls::I16: return ListFunc<Cls::I16>();
    case Cls::I32: return ListFunc<Cls::I32>();
    case Cls::I64: return ListFunc<Cls::I64>();
    case Cls::ENUM: return ListFunc<Cls::ENUM>();
    case Cls::STRING: return ListFunc<Cls::STRING>();
    case Cls::Other: return ListFunc<Cls::Other>();
  }
  return nullptr;
}

// Second half of turning two run-time classes into template arguments: MapFuncFor fixes the key
// class and this switch the value class, 7 x 7 = 49 routines in all.
template <Cls KC>
appendFuncType MapFuncForValue(Cls vc) {
  switch (vc) {
    case Cls::I08: return &appendMap<KC, Cls::I08>;
    case Cls::I16: return &appendMap<KC, Cls::I16>;
    case Cls::I32: return &appendMap<KC, Cls::I32>;
    case Cls::I64: return &appendMap<KC, Cls::I64>;
    case Cls::ENUM: return &appendMap<KC, Cls::ENUM>;
    case Cls::STRING: return &appendMap<KC, Cls::STRING>;
    case Cls::Other: return &appendMap<KC, Cls::Other>;
  }
  return nullptr;
}

appendFuncType MapFuncFor(Cls kc, Cls vc) {
  switch (kc) {
    case Cls::I08: return MapFuncForValue<Cls::I08>(vc);
    case Cls::I16: return MapFuncForValue<Cls::I16>(vc);
    case Cls::I32: return MapFuncForValue<Cls::I32>(vc);
    case Cls::I64: return MapFuncForValue<Cls::I64>(vc);
    case Cls::ENUM: return MapFuncForValue<Cls::ENUM>(vc);
    case Cls::STRING: return MapFuncForValue<Cls::STRING>(vc);
    case Cls::Other: return MapFuncForValue<Cls::Other>(vc);
  }
  return nullptr;
}

}  // namespace

void registerListAppendFunc(ttype kind, appendFuncType f) { listAppendFuncs[kind] = f; }
void registerMapAppendFunc(ttype kind, ttype vkind, appendFuncType f) { mapAppendFuncs[kind][vkind] = f; }

// Must run before the update functions read the tables, because a descriptor keeps the routine it
// was given then.
void registerContainerEncoders() {
  registerListAppendFunc(tI08, ListFuncFor(Cls::I08));
  registerListAppendFunc(tI16, ListFuncFor(Cls::I16));
  registerListAppendFunc(tI32, ListFuncFor(Cls::I32));
  registerListAppendFunc(tI64, ListFuncFor(Cls::I64));
  registerListAppendFunc(tDOUBLE, ListFuncFor(Cls::I64));
  registerListAppendFunc(tENUM, ListFuncFor(Cls::ENUM));
  registerListAppendFunc(tSTRING, ListFuncFor(Cls::STRING));
  for (ttype k : {tSTRUCT, tMAP, tSET, tLIST}) registerListAppendFunc(k, ListFuncFor(Cls::Other));
  const ttype kinds[] = {tI08, tI16, tI32, tI64, tDOUBLE, tENUM, tSTRING, tSTRUCT, tMAP, tSET, tLIST};
  // The 11 kinds give 121 pairs, which share the 49 routines; I64 and DOUBLE, for example, lead to
  // the same ones.
  for (ttype k : kinds) {
    for (ttype v : kinds) registerMapAppendFunc(k, v, MapFuncFor(ClassOf(k), ClassOf(v)));
  }
}

// Lists and sets share one table because they are written alike. The element type must be set
// before the call, as its kind selects the routine.
void updateListAppendFunc(tType* t) {
  if (t->T != tLIST && t->T != tSET) base::ThrowPanic("[bug] type mismatch, got: " + ttype2str(t->T));
  appendFuncType f = listAppendFuncs[t->V->T];
  t->AppendFunc = f ? f : &appendListAny;
}

void updateMapAppendFunc(tType* t) {
  if (t->T != tMAP) base::ThrowPanic("[bug] type mismatch, got: " + ttype2str(t->T));
  appendFuncType f = mapAppendFuncs[t->K->T][t->V->T];
  t->AppendFunc = f ? f : &appendMapAnyAny;
}

// Fallback for element kinds without a table entry: the same layout as appendList, but each
// element is dispatched through appendAny.
base::Error appendListAny(const tType* t, Writer& b, const void* p) {
  const char* data = nullptr;
  size_t n = appendListHeader(t, b, p, &data);
  const tType* et = t->V;
  for (size_t i = 0; i < n; i++) {
    if (base::Error e = appendAny(et, b, data + i * et->Size)) return e;
  }
  return nullptr;
}

// Fallback for unregistered pairs, with the same header and the same count check as appendMap.
base::Error appendMapAnyAny(const tType* t, Writer& b, const void* p) {
  size_t n = appendMapHeader(t, b, p);
  if (n == 0) return nullptr;
  const rtype::MapOps* mo = t->RT->map;
  rtype::MapIter it;
  mo->iter_init(p, &it);
  const void* k;
  void* v;
  int64_t remaining = static_cast<int64_t>(n);
  while (mo->iter_next(&it, &k, &v)) {
    if (base::Error e = appendAny(t->K, b, k)) return e;
    if (base::Error e = appendAny(t->V, b, v)) return e;
    remaining--;
  }
  return checkMapN(remaining);
}

// Any remainder means that the count already written is wrong, and a reader would lose its place
// in the bytes.
base::Error checkMapN(int64_t remaining) {
  if (remaining == 0) return nullptr;
  return base::New("map size changed during encoding");
}

}  // namespace cobble::reflect
