#include "lib/brisa/internal/decoder/optdec/decoder.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "lib/brisa/internal/caching/caching.h"
#include "lib/brisa/internal/decoder/optcaching/fieldlookup.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/brisa/internal/resolver/resolver.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/brisa/internal/rt/rt.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

namespace {

constexpr int kMaxCompileDepth = 4096;
constexpr size_t kMaxFields = 50;

bool IsIntKind(K::Kind k) { return k >= K::Kind::Int && k <= K::Kind::Int64; }
bool IsUintKind(K::Kind k) { return k >= K::Kind::Uint && k <= K::Kind::Uintptr; }

const Type* JsonNumberType() { return rtype::TypeOf<rt::JsonNumber>(); }
const Type* AnyType() { return rtype::TypeOf<rtype::Any>(); }
const Type* StringType() { return rtype::TypeOf<std::string>(); }

// Stores v into the integer at vp of type t; false when it does not fit.
bool StoreInt(const Type* t, void* vp, int64_t v) {
  switch (t->size) {
    case 1:
      if (v < INT8_MIN || v > INT8_MAX) return false;
      *static_cast<int8_t*>(vp) = static_cast<int8_t>(v);
      return true;
    case 2:
      if (v < INT16_MIN || v > INT16_MAX) return false;
      *static_cast<int16_t*>(vp) = static_cast<int16_t>(v);
      return true;
    case 4:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      *static_cast<int32_t*>(vp) = static_cast<int32_t>(v);
      return true;
    default:
      *static_cast<int64_t*>(vp) = v;
      return true;
  }
}

bool StoreUint(const Type* t, void* vp, uint64_t v) {
  switch (t->size) {
    case 1:
      if (v > UINT8_MAX) return false;
      *static_cast<uint8_t*>(vp) = static_cast<uint8_t>(v);
      return true;
    case 2:
      if (v > UINT16_MAX) return false;
      *static_cast<uint16_t*>(vp) = static_cast<uint16_t>(v);
      return true;
    case 4:
      if (v > UINT32_MAX) return false;
      *static_cast<uint32_t*>(vp) = static_cast<uint32_t>(v);
      return true;
    default:
      *static_cast<uint64_t*>(vp) = v;
      return true;
  }
}

bool StoreFloat(const Type* t, void* vp, double v) {
  if (t->kind == K::Kind::Float32) {
    if (std::fabs(v) > 3.4028234663852886e38) return false;
    *static_cast<float*>(vp) = static_cast<float>(v);
    return true;
  }
  *static_cast<double*>(vp) = v;
  return true;
}

// ---- scalar decoders --------------------------------------------------------------------

struct boolDecoder : decFunc {
  const Type* typ;
  explicit boolDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    switch (Kind(n)) {
      case KNull: return nullptr;
      case KTrue: *static_cast<bool*>(vp) = true; return nullptr;
      case KFalse: *static_cast<bool*>(vp) = false; return nullptr;
      default: return ctx.Mismatch(n, typ);
    }
  }
};

struct intDecoder : decFunc {
  const Type* typ;
  explicit intDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    int64_t v;
    if (!ctx.AsI64(n, &v) || !StoreInt(typ, vp, v)) return ctx.Mismatch(n, typ);
    return nullptr;
  }
};

struct uintDecoder : decFunc {
  const Type* typ;
  explicit uintDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    uint64_t v;
    if (!ctx.AsU64(n, &v) || !StoreUint(typ, vp, v)) return ctx.Mismatch(n, typ);
    return nullptr;
  }
};

struct floatDecoder : decFunc {
  const Type* typ;
  explicit floatDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    double v;
    if (!ctx.AsF64(n, &v) || !StoreFloat(typ, vp, v)) return ctx.Mismatch(n, typ);
    return nullptr;
  }
};

struct stringDecoder : decFunc {
  const Type* typ;
  explicit stringDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (!IsString(n)) return ctx.Mismatch(n, typ);
    static_cast<std::string*>(vp)->assign(ctx.StrRef(n));
    return nullptr;
  }
};

struct numberDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    switch (Kind(n)) {
      case KNull: return nullptr;
      case KUint: case KSint: case KReal: case KRawNumber:
        static_cast<std::string*>(vp)->assign(ctx.NumberText(n));
        return nullptr;
      case KString: case KStringEscaped: {
        std::string_view s = ctx.StrRef(n);
        auto [end, ok] = SkipNumberFast(s, 0);
        if (!ok || end != static_cast<int64_t>(s.size())) return ctx.Mismatch(n, JsonNumberType());
        static_cast<std::string*>(vp)->assign(s);
        return nullptr;
      }
      default: return ctx.Mismatch(n, JsonNumberType());
    }
  }
};

struct unsupportedTypeDecoder : decFunc {
  const Type* typ;
  explicit unsupportedTypeDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void*, Node n, Context&) const override {
    if (IsNull(n)) return nullptr;
    return errors::ErrorUnsupported(typ);
  }
};

// ---- unmarshalers -------------------------------------------------------------------------

struct unmarshalJSONDecoder : decFunc {
  const Type* typ;
  bool strOpt;
  unmarshalJSONDecoder(const Type* t, bool s) : typ(t), strOpt(s) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    std::string_view raw;
    std::string unquoted;
    if (strOpt && IsString(n)) {
      unquoted = std::string(ctx.StrRef(n));
      if (unquoted == "null") return nullptr;
      raw = unquoted;
    } else if (strOpt && !IsNull(n)) {
      return ctx.Mismatch(n, StringType());
    } else {
      raw = IsNull(n) ? std::string_view("null") : ctx.Raw(n);
    }
    base::Error err;
    typ->hooks->unmarshal_json(vp, raw, &err);
    return err;
  }
};

struct unmarshalTextDecoder : decFunc {
  const Type* typ;
  explicit unmarshalTextDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (!IsString(n)) return ctx.Mismatch(n, typ);
    base::Error err;
    typ->hooks->unmarshal_text(vp, ctx.StrRef(n), &err);
    return err;
  }
};

// ---- pointers -----------------------------------------------------------------------------

struct ptrDecoder : decFunc {
  const Type* typ;  // the pointer type
  std::shared_ptr<decFunc> deref;
  ptrDecoder(const Type* t, std::shared_ptr<decFunc> d) : typ(t), deref(std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      typ->ptr->clear(vp);
      return nullptr;
    }
    void* p = typ->ptr->get(vp);
    if (p == nullptr) p = typ->ptr->alloc(vp);
    if (p == nullptr) return errors::ErrorType(typ);
    return deref->FromDom(p, n, ctx);
  }
};

// ---- untyped values -----------------------------------------------------------------------

struct efaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* a = static_cast<rtype::Any*>(vp);
    const Type* t = a->type();
    if (t != nullptr && t->kind == K::Kind::Pointer && t->ptr->get(a->data()) != nullptr) {
      if (IsNull(n) && t->elem->kind != K::Kind::Pointer) {
        a->Reset();
        return nullptr;
      }
      auto dec = findOrCompile(t->elem);
      if (!dec.ok()) return dec.err();
      return dec.value()->FromDom(t->ptr->get(a->data()), n, ctx);
    }
    Node cur = n;
    rtype::Any v;
    base::Error err = AsEface(cur, ctx, &v);
    *a = std::move(v);
    return err;
  }
};

// The map from text to any and the list of any, built straight from the nodes.
struct mapEfaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* m = static_cast<AnyMap*>(vp);
    if (IsNull(n)) {
      m->clear();
      return nullptr;
    }
    return AsMapEface(n, ctx, m);
  }
};

struct sliceEfaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* s = static_cast<AnySlice*>(vp);
    if (IsNull(n)) {
      AnySlice().swap(*s);
      return nullptr;
    }
    return AsSliceEface(n, ctx, s);
  }
};

// The map from text to text: every member's key is stored, a value that is no string as the
// empty text (over an existing entry too), with the first such mismatch reported.
struct mapStringDecoder : decFunc {
  using MapString = std::map<std::string, std::string>;
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* m = static_cast<MapString*>(vp);
    if (IsNull(n)) {
      m->clear();
      return nullptr;
    }
    if (Kind(n) != KObject) return ctx.Mismatch(n, rtype::TypeOf<MapString>());
    base::Error kept;
    Node k = Children(n);
    for (uint64_t i = 0; i < Len(n); i++) {
      Node v = k + 1;
      std::string& slot = (*m)[std::string(ctx.StrRef(k))];
      if (IsString(v)) {
        slot.assign(ctx.StrRef(v));
      } else {
        slot.clear();
        if (!kept) kept = ctx.Mismatch(v, StringType());
      }
      k = Next(v);
    }
    return kept;
  }
};

// Lists of 32- and 64-bit integers and of texts, converted element by element without the
// element decoders: an element that does not convert (null included) keeps what the storage
// held, and the first such element is reported as a mismatch naming the element type.
template <class E>
struct sliceFixedDecoder : decFunc {
  static bool convert(Node e, Context& ctx, E* out) {
    if constexpr (std::is_same_v<E, std::string>) {
      if (!IsString(e)) return false;
      out->assign(ctx.StrRef(e));
      return true;
    } else if constexpr (std::is_signed_v<E>) {
      int64_t v;
      if (!ctx.AsI64(e, &v)) return false;
      if (v < std::numeric_limits<E>::min() || v > std::numeric_limits<E>::max()) return false;
      *out = static_cast<E>(v);
      return true;
    } else {
      uint64_t v;
      if (!ctx.AsU64(e, &v) || v > std::numeric_limits<E>::max()) return false;
      *out = static_cast<E>(v);
      return true;
    }
  }

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* s = static_cast<std::vector<E>*>(vp);
    if (IsNull(n)) {
      std::vector<E>().swap(*s);
      return nullptr;
    }
    if (Kind(n) != KArray) return ctx.Mismatch(n, rtype::TypeOf<std::vector<E>>());
    s->resize(Len(n));
    base::Error kept;
    Node e = Children(n);
    for (uint64_t i = 0; i < Len(n); i++, e = Next(e)) {
      if (!convert(e, ctx, &(*s)[i]) && !kept) kept = ctx.Mismatch(e, rtype::TypeOf<E>());
    }
    return kept;
  }
};

// ---- records ------------------------------------------------------------------------------

struct fieldEntry {
  const resolver::FieldMeta* meta;
  std::shared_ptr<decFunc> dec;
  bool embeddedPtr;
};

struct structDecoder : decFunc {
  const Type* typ;
  std::unique_ptr<optcaching::FieldLookup> fieldMap;
  std::vector<fieldEntry> fields;
  explicit structDecoder(const Type* t) : typ(t) {}

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (Kind(n) != KObject) return ctx.Mismatch(n, typ);
    const bool caseSensitive = ctx.Options() & OptionCaseSensitive;
    const bool disableUnknown = ctx.Options() & OptionDisableUnknown;
    base::Error kept;
    Node key = Children(n);
    for (uint64_t k = 0; k < Len(n); k++) {
      Node val = key + 1;
      Node next = Next(val);
      std::string_view name = ctx.StrRef(key);
      int idx = fieldMap->Get(name, caseSensitive);
      if (idx < 0) {
        if (disableUnknown) return errors::ErrorField(name);
        key = next;
        continue;
      }
      const fieldEntry& f = fields[static_cast<size_t>(idx)];
      base::Error err;
      if (f.embeddedPtr) {
        err = decodeEmbedded(vp, f, val, ctx);
      } else {
        err = f.dec->FromDom(static_cast<char*>(vp) + f.meta->Path[0].Size, val, ctx);
      }
      if (err && !kept) kept = err;
      key = next;
    }
    return kept;
  }

  // Walks the field's path from the record start, allocating embedded pointers on the way.
  base::Error decodeEmbedded(void* vp, const fieldEntry& f, Node val, Context& ctx) const {
    char* addr = static_cast<char*>(vp);
    for (const resolver::Offset& o : f.meta->Path) {
      addr += o.Size;
      if (o.Kind == resolver::F_deref) {
        void* p = o.PtrType->ptr->get(addr);
        if (p == nullptr) p = o.PtrType->ptr->alloc(addr);
        if (p == nullptr) return errors::ErrorType(o.PtrType);
        addr = static_cast<char*>(p);
      }
    }
    return f.dec->FromDom(addr, val, ctx);
  }
};

// A record compiled on first use (deep, large or self-referential types).
struct recuriveDecoder : decFunc {
  const Type* typ;
  explicit recuriveDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto dec = findOrCompile(typ);
    if (!dec.ok()) return dec.err();
    return dec.value()->FromDom(vp, n, ctx);
  }
};

// ---- lists and arrays ---------------------------------------------------------------------

base::Error DecodeElems(const Type* elem, const decFunc* dec, char* data, Node n, size_t count,
                        Context& ctx) {
  base::Error kept;
  Node e = Children(n);
  for (size_t i = 0; i < count; i++) {
    base::Error err = dec->FromDom(data + i * elem->size, e, ctx);
    if (err && !kept) kept = err;
    e = Next(e);
  }
  return kept;
}

struct sliceDecoder : decFunc {
  const Type* typ;
  std::shared_ptr<decFunc> elemDec;
  sliceDecoder(const Type* t, std::shared_ptr<decFunc> d) : typ(t), elemDec(std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      typ->slice->set_nil(vp);
      return nullptr;
    }
    if (Kind(n) != KArray) return ctx.Mismatch(n, typ);
    size_t count = Len(n);
    typ->slice->resize(vp, count);
    return DecodeElems(typ->elem, elemDec.get(), static_cast<char*>(typ->slice->data(vp)), n,
                       count, ctx);
  }
};

// A byte list: a base64 string, or an array of numbers. For plain bytes an element that is no
// byte stores 0 and the mismatch names the array; elements of a byte type with its own decoder
// (an unmarshaler) go through that decoder.
struct sliceBytesDecoder : decFunc {
  const Type* typ;
  std::shared_ptr<decFunc> elemDec;
  bool plain;
  sliceBytesDecoder(const Type* t, std::shared_ptr<decFunc> d, bool p)
      : typ(t), elemDec(std::move(d)), plain(p) {}

  static bool AsByte(Node e, uint8_t* out) {
    if (Kind(e) == KUint && e->val < 256) {
      *out = static_cast<uint8_t>(e->val);
      return true;
    }
    if (Kind(e) == KSint && e->val == 0) {
      *out = 0;
      return true;
    }
    return false;
  }

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      typ->slice->set_nil(vp);
      return nullptr;
    }
    if (IsString(n)) {
      auto bytes = rt::DecodeBase64(ctx.StrRef(n));
      if (!bytes.ok()) {
        if (plain) typ->slice->set_nil(vp);
        return ctx.Mismatch(n, typ);
      }
      typ->slice->assign_zero(vp, bytes.value().size());
      if (!bytes.value().empty()) {
        std::memcpy(typ->slice->data(vp), bytes.value().data(), bytes.value().size());
      }
      return nullptr;
    }
    if (Kind(n) != KArray) {
      if (plain) typ->slice->set_nil(vp);
      return ctx.Mismatch(n, typ);
    }
    size_t count = Len(n);
    if (!plain) {
      typ->slice->resize(vp, count);
      return DecodeElems(typ->elem, elemDec.get(), static_cast<char*>(typ->slice->data(vp)), n,
                         count, ctx);
    }
    typ->slice->assign_zero(vp, count);
    auto* data = static_cast<uint8_t*>(typ->slice->data(vp));
    base::Error kept;
    Node e = Children(n);
    for (size_t i = 0; i < count; i++, e = Next(e)) {
      if (!AsByte(e, &data[i]) && !kept) kept = ctx.Mismatch(n, typ);
    }
    return kept;
  }
};

struct arrayDecoder : decFunc {
  const Type* typ;
  std::shared_ptr<decFunc> elemDec;
  arrayDecoder(const Type* t, std::shared_ptr<decFunc> d) : typ(t), elemDec(std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (Kind(n) != KArray) return ctx.Mismatch(n, typ);
    size_t count = std::min<size_t>(Len(n), typ->len);
    char* data = static_cast<char*>(vp);
    base::Error err = DecodeElems(typ->elem, elemDec.get(), data, n, count, ctx);
    for (size_t i = count; i < typ->len; i++) typ->elem->ops->reset(data + i * typ->elem->size);
    return err;
  }
};

// ---- maps ---------------------------------------------------------------------------------

enum class KeyKind { None, String, Int, Uint, Float, Number, Text };

KeyKind KeyKindOf(const Type* k) {
  if (k->hooks->unmarshal_text) return KeyKind::Text;
  if (k == JsonNumberType()) return KeyKind::Number;
  if (k->kind == K::Kind::String && k->form == Form::StdString) return KeyKind::String;
  if (IsIntKind(k->kind)) return KeyKind::Int;
  if (IsUintKind(k->kind)) return KeyKind::Uint;
  if (k->kind == K::Kind::Float32 || k->kind == K::Kind::Float64) return KeyKind::Float;
  return KeyKind::None;
}

struct mapDecoder : decFunc {
  const Type* typ;
  KeyKind keyKind;
  std::shared_ptr<decFunc> elemDec;
  mapDecoder(const Type* t, std::shared_ptr<decFunc> d)
      : typ(t), keyKind(KeyKindOf(t->key)), elemDec(std::move(d)) {}

  bool decodeKey(std::string_view s, void* key) const {
    const Type* k = typ->key;
    switch (keyKind) {
      case KeyKind::String:
        static_cast<std::string*>(key)->assign(s);
        return true;
      case KeyKind::Number: {
        auto [end, ok] = SkipNumberFast(s, 0);
        if (!ok || end != static_cast<int64_t>(s.size())) return false;
        static_cast<std::string*>(key)->assign(s);
        return true;
      }
      case KeyKind::Int: {
        if (s == "null") return StoreInt(k, key, 0);
        auto r = ParseI64(s);
        return r.ok() && StoreInt(k, key, r.value());
      }
      case KeyKind::Uint: {
        if (s == "null") return StoreUint(k, key, 0);
        auto r = ParseU64(s);
        return r.ok() && StoreUint(k, key, r.value());
      }
      case KeyKind::Float: {
        if (s == "null") return StoreFloat(k, key, 0);
        auto r = ParseF64(s);
        return r.ok() && StoreFloat(k, key, r.value());
      }
      case KeyKind::Text: {
        base::Error err;
        return k->hooks->unmarshal_text(key, s, &err);
      }
      case KeyKind::None:
        return false;
    }
    return false;
  }

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      typ->map->set_nil(vp);
      return nullptr;
    }
    if (Kind(n) != KObject || keyKind == KeyKind::None) return ctx.Mismatch(n, typ);
    if (typ->map->is_nil(vp)) typ->map->make(vp, Len(n));
    base::Error kept;
    rtype::Any key = rtype::Any::Zero(typ->key);
    std::unordered_set<void*> seen;
    Node k = Children(n);
    for (uint64_t i = 0; i < Len(n); i++) {
      Node val = k + 1;
      Node next = Next(val);
      typ->key->ops->reset(key.data());
      if (!decodeKey(ctx.StrRef(k), key.data())) {
        if (!kept) kept = ctx.Mismatch(k, typ);
        k = next;
        continue;
      }
      bool inserted = false;
      void* slot = typ->map->assign(vp, key.data(), &inserted);
      // A key repeated in this object replaces the earlier value; an entry that existed before
      // the decode is decoded over.
      if (!seen.insert(slot).second) typ->elem->ops->reset(slot);
      base::Error err = elemDec->FromDom(slot, val, ctx);
      if (err && !kept) kept = err;
      k = next;
    }
    return kept;
  }
};

// ---- string option ------------------------------------------------------------------------

struct intStringDecoder : decFunc {
  const Type* typ;
  bool isUnsigned;
  intStringDecoder(const Type* t, bool u) : typ(t), isUnsigned(u) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (!IsString(n)) return ctx.Mismatch(n, StringType());
    std::string_view s = ctx.StrRef(n);
    if (s == "null") return nullptr;
    if (isUnsigned) {
      auto r = ParseU64(s);
      if (!r.ok()) return r.err();
      if (!StoreUint(typ, vp, r.value())) return ctx.Mismatch(n, typ);
    } else {
      auto r = ParseI64(s);
      if (!r.ok()) return r.err();
      if (!StoreInt(typ, vp, r.value())) return ctx.Mismatch(n, typ);
    }
    return nullptr;
  }
};

struct scalarStringDecoder : decFunc {
  const Type* typ;
  explicit scalarStringDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (!IsString(n)) return ctx.Mismatch(n, StringType());
    std::string_view s = ctx.StrRef(n);
    if (s == "null") return nullptr;
    if (typ->kind == K::Kind::Bool) {
      auto r = ParseBool(s);
      if (!r.ok()) return ctx.Mismatch(n, typ);
      *static_cast<bool*>(vp) = r.value();
    } else if (typ == JsonNumberType()) {
      auto [end, ok] = SkipNumberFast(s, 0);
      if (!ok || end != static_cast<int64_t>(s.size())) return ctx.Mismatch(n, typ);
      static_cast<std::string*>(vp)->assign(s);
    } else if (typ->kind == K::Kind::String) {
      auto r = Unquote(s);
      if (!r.ok()) return ctx.Mismatch(n, StringType());
      *static_cast<std::string*>(vp) = std::move(r).value();
    } else {
      auto r = ParseF64(s);
      if (!r.ok() || !StoreFloat(typ, vp, r.value())) return ctx.Mismatch(n, typ);
    }
    return nullptr;
  }
};

struct ptrStrDecoder : decFunc {
  const Type* typ;  // the pointer type
  std::shared_ptr<decFunc> deref;
  ptrStrDecoder(const Type* t, std::shared_ptr<decFunc> d) : typ(t), deref(std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      typ->ptr->clear(vp);
      return nullptr;
    }
    if (!IsString(n)) return ctx.Mismatch(n, StringType());
    if (ctx.StrRef(n) == "null") {
      typ->ptr->clear(vp);
      return nullptr;
    }
    void* p = typ->ptr->get(vp);
    if (p == nullptr) p = typ->ptr->alloc(vp);
    if (p == nullptr) return errors::ErrorType(typ);
    return deref->FromDom(p, n, ctx);
  }
};

// ---- compiler -----------------------------------------------------------------------------

class compiler {
 public:
  base::Error err;

  std::shared_ptr<decFunc> compile(const Type* t) {
    for (const Type* p : path_) {
      if (p == t) return std::make_shared<recuriveDecoder>(t);
    }
    if (++depth_ > kMaxCompileDepth) {
      fail(errors::StackOverflow());
      depth_--;
      return nullptr;
    }
    path_.push_back(t);
    std::shared_ptr<decFunc> d = compileBasic(t);
    path_.pop_back();
    depth_--;
    counts_++;
    return d;
  }

 private:
  void fail(base::Error e) {
    if (!err) err = std::move(e);
  }

  std::shared_ptr<decFunc> compileBasic(const Type* t) {
    if (t->hooks->unmarshal_json) return std::make_shared<unmarshalJSONDecoder>(t, false);
    if (t->hooks->unmarshal_text) return std::make_shared<unmarshalTextDecoder>(t);
    if (t == JsonNumberType()) return std::make_shared<numberDecoder>();
    switch (t->kind) {
      case K::Kind::Bool: return std::make_shared<boolDecoder>(t);
      case K::Kind::Int: case K::Kind::Int8: case K::Kind::Int16: case K::Kind::Int32:
      case K::Kind::Int64:
        return std::make_shared<intDecoder>(t);
      case K::Kind::Uint: case K::Kind::Uint8: case K::Kind::Uint16: case K::Kind::Uint32:
      case K::Kind::Uint64: case K::Kind::Uintptr:
        return std::make_shared<uintDecoder>(t);
      case K::Kind::Float32: case K::Kind::Float64: return std::make_shared<floatDecoder>(t);
      case K::Kind::String:
        if (t->form == Form::StdString) return std::make_shared<stringDecoder>(t);
        break;
      case K::Kind::Interface:
        if (t == AnyType()) return std::make_shared<efaceDecoder>();
        break;
      case K::Kind::Pointer: {
        auto d = compile(t->elem);
        return d ? std::make_shared<ptrDecoder>(t, d) : nullptr;
      }
      case K::Kind::Slice: {
        if (t == rtype::TypeOf<AnySlice>()) return std::make_shared<sliceEfaceDecoder>();
        if (t == rtype::TypeOf<std::vector<int32_t>>()) {
          return std::make_shared<sliceFixedDecoder<int32_t>>();
        }
        if (t == rtype::TypeOf<std::vector<int64_t>>()) {
          return std::make_shared<sliceFixedDecoder<int64_t>>();
        }
        if (t == rtype::TypeOf<std::vector<uint32_t>>()) {
          return std::make_shared<sliceFixedDecoder<uint32_t>>();
        }
        if (t == rtype::TypeOf<std::vector<uint64_t>>()) {
          return std::make_shared<sliceFixedDecoder<uint64_t>>();
        }
        if (t == rtype::TypeOf<std::vector<std::string>>()) {
          return std::make_shared<sliceFixedDecoder<std::string>>();
        }
        auto d = compile(t->elem);
        if (!d) return nullptr;
        const Type* e = t->elem;
        if (e->kind == K::Kind::Uint8 && !e->hooks->unmarshal_json) {
          return std::make_shared<sliceBytesDecoder>(t, d, !e->hooks->unmarshal_text);
        }
        return std::make_shared<sliceDecoder>(t, d);
      }
      case K::Kind::Array: {
        auto d = compile(t->elem);
        return d ? std::make_shared<arrayDecoder>(t, d) : nullptr;
      }
      case K::Kind::Map: {
        if (t == rtype::TypeOf<AnyMap>()) return std::make_shared<mapEfaceDecoder>();
        if (t == rtype::TypeOf<mapStringDecoder::MapString>()) {
          return std::make_shared<mapStringDecoder>();
        }
        auto d = compile(t->elem);
        return d ? std::make_shared<mapDecoder>(t, d) : nullptr;
      }
      case K::Kind::Struct: return compileStruct(t);
      default: break;
    }
    return std::make_shared<unsupportedTypeDecoder>(t);
  }

  std::shared_ptr<decFunc> compileStruct(const Type* t) {
    if (!path_.empty() && path_.size() > 1 &&
        (static_cast<int>(path_.size()) >= option::DefaultMaxInlineDepth + 1 ||
         (counts_ > 0 && t->num_fields >= kMaxFields))) {
      return std::make_shared<recuriveDecoder>(t);
    }
    const std::vector<resolver::FieldMeta>& fields = resolver::ResolveStruct(t);
    auto sd = std::make_shared<structDecoder>(t);
    for (size_t i = 0; i < fields.size(); i++) {
      const resolver::FieldMeta& f = fields[i];
      std::shared_ptr<decFunc> d = (f.Opts & resolver::F_stringize)
                                       ? compileFieldStringOption(f.Type, 0)
                                       : compile(f.Type);
      if (!d) return nullptr;
      sd->fields.push_back(fieldEntry{&f, d, f.Path[0].Kind == resolver::F_deref});
    }
    sd->fieldMap = optcaching::NewFieldLookup(fields);
    return sd;
  }

  std::shared_ptr<decFunc> compileFieldStringOption(const Type* t, int depth) {
    if (depth > kMaxCompileDepth) {
      fail(errors::StackOverflow());
      return nullptr;
    }
    if (t->hooks->unmarshal_json) return std::make_shared<unmarshalJSONDecoder>(t, true);
    if (t->hooks->unmarshal_text) {
      fail(errors::ErrorType(t));
      return nullptr;
    }
    if (IsIntKind(t->kind)) return std::make_shared<intStringDecoder>(t, false);
    if (IsUintKind(t->kind)) return std::make_shared<intStringDecoder>(t, true);
    if (t->kind == K::Kind::Bool || t->kind == K::Kind::Float32 || t->kind == K::Kind::Float64 ||
        (t->kind == K::Kind::String && t->form == Form::StdString)) {
      return std::make_shared<scalarStringDecoder>(t);
    }
    if (t->kind == K::Kind::Pointer) {
      auto d = compileFieldStringOption(t->elem, depth + 1);
      return d ? std::make_shared<ptrStrDecoder>(t, d) : nullptr;
    }
    fail(errors::ErrorType(t));
    return nullptr;
  }

  std::vector<const Type*> path_;
  int depth_ = 0;
  int counts_ = 0;
};

caching::ProgramCache& programCache() {
  static caching::ProgramCache cache;
  return cache;
}

bool IsEfaceTarget(const Type* t) {
  if (t == AnyType()) return true;
  if (t->kind == K::Kind::Slice && t->elem == AnyType() && !t->named()) return true;
  return t->kind == K::Kind::Map && t->elem == AnyType() && t->key == StringType() && !t->named();
}

}  // namespace

base::Result<const decFunc*> findOrCompile(const Type* t) {
  const void* cached = t->cache[rtype::kSlotJsonDecoder].load(std::memory_order_acquire);
  if (cached) return static_cast<const decFunc*>(cached);
  auto r = programCache().Compute(t, [](const Type* vt) -> base::Result<caching::Program> {
    compiler c;
    std::shared_ptr<decFunc> d = c.compile(vt);
    if (c.err) return c.err;
    return caching::Program(std::shared_ptr<const decFunc>(std::move(d)));
  });
  if (!r.ok()) return r.err();
  t->cache[rtype::kSlotJsonDecoder].store(r.value(), std::memory_order_release);
  return static_cast<const decFunc*>(r.value());
}

base::Error Pretouch(const Type* t) { return findOrCompile(t).err(); }

base::Error Decode(const std::string_view* text, int64_t* pos, uint64_t options, const Type* t,
                   void* target) {
  Context ctx(*text, *pos, options, IsEfaceTarget(t));
  int code = ctx.parser.parse();
  if (code != BRISA_OK) return ctx.parser.fixError(code);
  if (canUseFastMap(envs::UseFastMap(), options, t)) ctx.EnableFastMap();
  auto dec = findOrCompile(t);
  if (!dec.ok()) return dec.err();
  base::Error err = dec.value()->FromDom(target, ctx.parser.Nodes().data(), ctx);
  *pos += ctx.parser.InputPos();
  return err;
}

}  // namespace brisa::internal::decoder::optdec
