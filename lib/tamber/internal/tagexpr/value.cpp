// Value rules of the tag-expression language: normalisation, the prefix rule, numeric and
// text readings, truthiness and the reflective helpers they share. Stateless.
#include "lib/tamber/internal/tagexpr/value.h"

#include <cmath>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/rtype/any.h"

namespace tamber::internal::tagexpr {

using rtype::Kind;

// Turns typed memory and computed results into the numbers, texts and booleans that the expression
// language works with. Views are first stripped of pointers and untyped wrappers, then read by
// kind; RealValue applies a prefix on top of that, while FakeBool, ToFloat64 and ToString give
// three readings of a value. Text output of a typed value goes through FormatRef, which checks the
// depth before it prints. A view owns nothing, so a result that is still a view depends on the
// record behind it.
const rtype::Type* DerefType(const rtype::Type* t) {
  while (t != nullptr && t->kind == Kind::Pointer) t = t->elem;
  return t;
}

// Keeps following the type after the address has become null, so a nil pointer to a pointer to T
// still gives T's type with a null address.
Ref DerefValue(Ref r) {
  while (r.type != nullptr && r.type->kind == Kind::Pointer) {
    void* next = r.ptr == nullptr ? nullptr : r.type->ptr->get(r.ptr);
    r = Ref{r.type->elem, next};
  }
  return r;
}

// An empty wrapper has no type to report, so it gives a view without one, unlike a nil pointer in
// DerefValue.
Ref DereferenceInterfaceValue(Ref r) {
  while (r.type != nullptr && r.type->kind == Kind::Interface) {
    if (r.ptr == nullptr) return Ref{};
    auto* any = static_cast<rtype::Any*>(r.ptr);
    if (any->IsNil()) return Ref{};
    r = Ref{any->type(), any->data()};
  }
  return r;
}

// Alternates between pointers and wrappers until neither is left, as in a pointer to a wrapper
// that holds another pointer. The flag is only ever set to true, so the caller must clear it
// beforehand.
Ref DereferenceValue(Ref r, bool* followedPointer) {
  for (;;) {
    if (r.type == nullptr) return r;
    if (r.type->kind == Kind::Pointer) {
      r = DerefValue(r);
      if (followedPointer != nullptr) *followedPointer = true;
    } else if (r.type->kind == Kind::Interface) {
      r = DereferenceInterfaceValue(r);
    } else {
      return r;
    }
  }
}

// Leaves out untouched for a kind that is not a number, booleans included. 64-bit integers beyond
// 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. The address must not be null for
// a number kind.
bool GetFloat64(Kind k, const void* p, double* out) {
  switch (k) {
    case Kind::Int:
    case Kind::Int64: { int64_t v; std::memcpy(&v, p, 8); *out = double(v); return true; }
    case Kind::Int8: *out = double(*static_cast<const int8_t*>(p)); return true;
    case Kind::Int16: { int16_t v; std::memcpy(&v, p, 2); *out = double(v); return true; }
    case Kind::Int32: { int32_t v; std::memcpy(&v, p, 4); *out = double(v); return true; }
    case Kind::Uint:
    case Kind::Uint64:
    case Kind::Uintptr: { uint64_t v; std::memcpy(&v, p, 8); *out = double(v); return true; }
    case Kind::Uint8: *out = double(*static_cast<const uint8_t*>(p)); return true;
    case Kind::Uint16: { uint16_t v; std::memcpy(&v, p, 2); *out = double(v); return true; }
    case Kind::Uint32: { uint32_t v; std::memcpy(&v, p, 4); *out = double(v); return true; }
    case Kind::Float32: { float v; std::memcpy(&v, p, 4); *out = double(v); return true; }
    case Kind::Float64: { double v; std::memcpy(&v, p, 8); *out = v; return true; }
    default: return false;
  }
}

bool SafeIsNil(Ref r) {
  if (r.type == nullptr || r.ptr == nullptr) return true;
  switch (r.type->kind) {
    case Kind::Pointer: return r.type->ptr->get(r.ptr) == nullptr;
    case Kind::Interface: return static_cast<const rtype::Any*>(r.ptr)->IsNil();
    case Kind::Map: return r.type->map->is_nil(r.ptr);
    case Kind::Slice: return r.type->slice->is_nil(r.ptr);
    case Kind::Func:
    case Kind::Chan:
    case Kind::UnsafePointer: return r.type->ops->is_zero(r.ptr);
    default: return false;
  }
}

long long ContainerLen(Ref r) {
  if (r.type == nullptr) return -1;
  switch (r.type->kind) {
    case Kind::Slice: return r.ptr ? (long long)r.type->slice->len(r.ptr) : 0;
    case Kind::Map: return r.ptr ? (long long)r.type->map->len(r.ptr) : 0;
    case Kind::Array: return (long long)r.type->len;
    default: return -1;
  }
}

// Expects a slice or array with an address and i below its length. An array's elements start at
// the view's own address, a slice's at its data pointer; element 3 of 8-byte elements lies 24
// bytes in.
Ref ElemAt(Ref r, size_t i) {
  const rtype::Type* et = r.type->elem;
  char* base = r.type->kind == Kind::Array ? static_cast<char*>(r.ptr)
                                           : static_cast<char*>(r.type->slice->data(r.ptr));
  return Ref{et, base + i * et->size};
}

bool DepthWithin(Ref r, int left) {
  // An absent value counts as within the limit, even when left is used up. With left 1, a pointer
  // to a number passes; a second pointer level brings left to -1 and fails. Data that points back
  // to itself stops the same way.
  if (!r.Valid()) return true;
  if (left < 0) return false;
  const rtype::Type* t = r.type;
  switch (t->kind) {
    case Kind::Pointer:
      return DepthWithin(Ref{t->elem, t->ptr->get(r.ptr)}, left - 1);
    case Kind::Interface: {
      auto* any = static_cast<rtype::Any*>(r.ptr);
      return DepthWithin(Ref{any->type(), any->data()}, left - 1);
    }
    case Kind::Array:
    case Kind::Slice: {
      long long n = ContainerLen(r);
      for (long long i = 0; i < n; i++) {
        if (!DepthWithin(ElemAt(r, size_t(i)), left - 1)) return false;
      }
      return true;
    }
    case Kind::Map: {
      rtype::MapIter it;
      t->map->iter_init(r.ptr, &it);
      const void* k;
      void* v;
      while (t->map->iter_next(&it, &k, &v)) {
        // Keys nest too and count against the same limit. The cast only fits the view type;
        // nothing is written.
        if (!DepthWithin(Ref{t->key, const_cast<void*>(k)}, left - 1) ||
            !DepthWithin(Ref{t->elem, v}, left - 1)) {
          return false;
        }
      }
      return true;
    }
    case Kind::Struct:
      for (size_t i = 0; i < t->num_fields; i++) {
        const rtype::Field& f = t->fields[i];
        if (!DepthWithin(Ref{f.type, static_cast<char*>(r.ptr) + f.offset}, left - 1)) {
          return false;
        }
      }
      return true;
    default:
      return true;
  }
}

std::string FormatRef(Ref r) {
  if (r.type == nullptr) return "<nil>";
  if (r.ptr == nullptr) return "<nil>";
  // Copying and printing recurse as deep as the value nests.
  if (!DepthWithin(r, kMaxFormatDepth)) {
    return "<value nested deeper than " + std::to_string(kMaxFormatDepth) + " levels>";
  }
  return base::Sprintf("%v", rtype::Any::FromTyped(r.type, r.ptr));
}

// Keys of a type other than string share one text per type, so a path does not tell them apart.
std::string KeyText(Ref key) {
  if (key.type != nullptr && key.type->kind == Kind::String && key.ptr != nullptr) {
    return *static_cast<const std::string*>(key.ptr);
  }
  return "<" + std::string(key.type ? key.type->String() : "invalid") + " Value>";
}

bool FakeBool(const Value& v) {
  if (v.IsNil()) return false;
  if (auto* f = v.Float()) return *f != 0;
  if (auto* s = v.String()) return !s->empty();
  if (auto* b = v.Bool()) return *b;
  if (v.Err() != nullptr) return false;
  if (auto* l = v.GetList()) {
    // A list is true when no element is false, so an empty one is true.
    for (const Value& e : *l) {
      if (!FakeBool(e)) return false;
    }
    return true;
  }
  Ref r = *v.GetRef();
  if (r.type != nullptr && r.ptr != nullptr) {
    double d;
    if (GetFloat64(r.type->kind, r.ptr, &d)) return d != 0;
  }
  r = DereferenceValue(r);
  if (!r.Valid()) return false;
  return !r.type->ops->is_zero(r.ptr);
}

namespace {

// Numbers and texts inside a typed view become plain values; anything else stays.
Value NormaliseRef(const Ref& ref) {
  Ref r = DereferenceValue(ref);
  if (r.Valid()) {
    double d;
    if (GetFloat64(r.type->kind, r.ptr, &d)) return d;
    if (r.type->kind == Kind::String) return *static_cast<const std::string*>(r.ptr);
  }
  // The view goes back as it came, with its pointers, so the declared type stays visible to later
  // steps.
  return ref;
}

}  // namespace

Value RealValue(Value v, OptFlag negation, OptFlag sign) {
  // A negation prefix decides the result, and the sign is then ignored. An even number of marks
  // still makes a boolean: !!5 gives true, not 5.
  if (negation.present) {
    bool b = FakeBool(v);
    return negation.value ? !b : b;
  }
  if (v.String() != nullptr) return v;  // texts pass unchanged, and the sign ignores them
  Value out;
  if (auto* l = v.GetList()) {
    List norm;
    norm.reserve(l->size());
    // The sign is passed on to the elements and the negation is not: a minus on a list of 1 and
    // 'a' gives -1 and 'a'.
    for (const Value& e : *l) norm.push_back(RealValue(e, OptFlag{}, sign));
    return Value(std::move(norm));
  }
  if (auto* r = v.GetRef()) {
    out = NormaliseRef(*r);
  } else {
    out = std::move(v);
  }
  if (sign.present && sign.value) {
    if (auto* f = out.Float()) return -*f;
  }
  return out;
}

bool ToString(const Value& v, bool formatAny, std::string* out) {
  out->clear();
  if (v.IsNil()) return false;
  if (auto* s = v.String()) {
    *out = *s;
    return true;
  }
  if (auto* r = v.GetRef()) {
    Ref d = DereferenceValue(*r);
    if (d.Valid() && d.type->kind == Kind::String) {
      *out = *static_cast<const std::string*>(d.ptr);
      return true;
    }
  }
  if (!formatAny) return false;
  *out = DefaultText(v);
  return true;
}

bool ToFloat64(const Value& v, bool parseText, double* out) {
  *out = 0;
  if (v.IsNil()) return false;
  if (auto* f = v.Float()) {
    *out = *f;
    return true;
  }
  if (auto* r = v.GetRef()) {
    Ref d = DereferenceValue(*r);
    if (d.Valid() && GetFloat64(d.type->kind, d.ptr, out)) return true;
  }
  if (!parseText) return false;
  std::string s;
  // Only real texts are parsed; without formatAny a boolean or a list gives no text and ends here
  // with 0.
  if (!ToString(v, false, &s)) return false;
  auto parsed = base::ParseFloat(s, 64);
  if (parsed.ok()) {
    *out = *parsed;
    return true;
  }
  // A text too large for a float reads as an infinity, but does not count as parsed.
  if (base::Is(parsed.err(), base::ErrRange)) *out = s[0] == '-' ? -INFINITY : INFINITY;
  return false;
}

std::string DefaultText(const Value& v) {
  if (v.IsNil()) return "<nil>";
  if (auto* s = v.String()) return *s;
  if (auto* b = v.Bool()) return *b ? "true" : "false";
  if (auto* f = v.Float()) return base::Sprintf("%v", *f);
  if (auto* e = v.Err()) return e->Message();
  if (auto* l = v.GetList()) {
    std::string out = "[";
    for (size_t i = 0; i < l->size(); i++) {
      if (i > 0) out += ' ';
      out += DefaultText((*l)[i]);
    }
    return out + "]";
  }
  return FormatRef(*v.GetRef());
}

// No conversion takes place, so 1 and '1' differ. Lists fall through to the view check and are
// never equal, not even to themselves.
bool SameTypeEqual(const Value& a, const Value& b) {
  if (a.IsNil() || b.IsNil()) return a.IsNil() && b.IsNil();
  if (a.Bool() && b.Bool()) return *a.Bool() == *b.Bool();
  if (a.Float() && b.Float()) return *a.Float() == *b.Float();
  if (a.String() && b.String()) return *a.String() == *b.String();
  if (a.Err() && b.Err()) return *a.Err() == *b.Err();
  const Ref* ra = a.GetRef();
  const Ref* rb = b.GetRef();
  if (ra == nullptr || rb == nullptr || ra->type != rb->type || ra->type == nullptr) return false;
  if (ra->type->ops->equal == nullptr) return false;
  // Two absent values of one type are equal; checking here keeps null addresses away from the
  // type's own comparison.
  if (ra->ptr == nullptr || rb->ptr == nullptr) return ra->ptr == rb->ptr;
  return ra->type->ops->equal(ra->ptr, rb->ptr);
}

}  // namespace tamber::internal::tagexpr
