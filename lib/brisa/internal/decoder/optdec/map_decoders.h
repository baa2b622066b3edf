// The decoder objects of maps: keys by kind (texts, integers, floats, number texts, text
// unmarshalers) and the map from text to text. Immutable once made; shared by every decode.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/rt/set_aside.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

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

enum class KeyKind { None, String, Int, Uint, Float, Number, Text };

inline KeyKind KeyKindOf(const Type* k) {
  if (k->hooks->unmarshal_text) return KeyKind::Text;
  if (k == JsonNumberType()) return KeyKind::Number;
  if (k->kind == K::Kind::String && k->form == Form::StdString) return KeyKind::String;
  if (IsIntKind(k->kind)) return KeyKind::Int;
  if (IsUintKind(k->kind)) return KeyKind::Uint;
  if (k->kind == K::Kind::Float32 || k->kind == K::Kind::Float64) return KeyKind::Float;
  return KeyKind::None;
}

// The unescaped key text s as a key of type k (of key kind kind) into key, a zero key; false
// when the text is no such key. Integer keys take an optional sign and decimal digits; float
// keys follow the JSON number grammar (no "nan", "inf", hexadecimal or digit separators) and
// are finite, so keys always order.
inline bool DecodeMapKey(const Type* k, KeyKind kind, std::string_view s, void* key) {
  switch (kind) {
    case KeyKind::String:
      static_cast<std::string*>(key)->assign(s);
      return true;
    case KeyKind::Number: {
      if (!utils::IsValidNumber(s)) return false;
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
      if (s == "null") return StoreFloat(k, key, 0, "0");
      if (!utils::IsValidNumber(s)) return false;
      auto r = ParseF64(s);
      return r.ok() && std::isfinite(r.value()) && StoreFloat(k, key, r.value(), s);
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

struct mapDecoder : decFunc {
  const Type* typ;
  KeyKind keyKind;
  std::shared_ptr<decFunc> elemDec;
  mapDecoder(const Type* t, std::shared_ptr<decFunc> d)
      : typ(t), keyKind(KeyKindOf(t->key)), elemDec(std::move(d)) {}

  bool decodeKey(std::string_view s, void* key) const {
    return DecodeMapKey(typ->key, keyKind, s, key);
  }

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      rt::SetAside(typ, vp);
      typ->map->set_nil(vp);
      return nullptr;
    }
    if (Kind(n) != KObject || keyKind == KeyKind::None) return ctx.Mismatch(n, typ);
    rt::NestingGuard nest;
    if (!nest.ok()) return errors::StackOverflow();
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
      if (!seen.insert(slot).second) {
        rt::SetAside(typ->elem, slot);
        typ->elem->ops->reset(slot);
      }
      base::Error err = elemDec->FromDom(slot, val, ctx);
      if (err && !kept) kept = err;
      k = next;
    }
    return kept;
  }
};

}  // namespace brisa::internal::decoder::optdec
