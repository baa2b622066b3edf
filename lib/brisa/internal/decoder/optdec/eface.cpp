// Untyped values: the fast builder (one walk over the nodes with an explicit stack, used only
// under BRISA_USE_FASTMAP=1 for untyped targets) and the fallback builder (every other case,
// all number options), and the conversions of objects and arrays into maps and lists of any.

#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::optdec {

namespace {

// A text as an untyped value; the empty text takes no storage.
rtype::Any Text(std::string_view s) {
  if (s.empty()) return rtype::Any::Zero(rtype::TypeOf<std::string>());
  return rtype::Any(std::string(s));
}

// A scalar node under the fallback rules.
base::Error ScalarFallback(Node n, Context& ctx, rtype::Any* out) {
  const uint64_t opts = ctx.Options();
  switch (Kind(n)) {
    case KNull:
      *out = rtype::Any();
      return nullptr;
    case KTrue:
    case KFalse:
      *out = rtype::Any(Kind(n) == KTrue);
      return nullptr;
    case KString:
    case KStringEscaped:
      *out = Text(ctx.StrRef(n));
      return nullptr;
    default:
      break;
  }
  if (opts & OptionUseNumber) {
    *out = rtype::Any(rt::JsonNumber(std::string(ctx.NumberText(n))));
    return nullptr;
  }
  if (opts & OptionUseInt64) {
    int64_t iv;
    if (ctx.AsI64(n, &iv)) {
      *out = rtype::Any(iv);
      return nullptr;
    }
    double d;
    if (ctx.AsF64(n, &d)) {
      *out = rtype::Any(d);
      return nullptr;
    }
    return ctx.Mismatch(n, rtype::TypeOf<int64_t>());
  }
  double d;
  if (!ctx.AsF64(n, &d)) return ctx.Mismatch(n, rtype::TypeOf<double>());
  *out = rtype::Any(d);
  return nullptr;
}

// A container being filled by the fallback builder.
struct fallbackFrame {
  AnyMap* map;
  AnySlice* slice;
  uint64_t remaining;
  size_t index;
  Node cur;
};

// An empty map or list takes no storage.
rtype::Any EmptyContainer(Node n) {
  return rtype::Any::Zero(Kind(n) == KObject ? rtype::TypeOf<AnyMap>() : rtype::TypeOf<AnySlice>());
}

fallbackFrame OpenFallback(Node n, rtype::Any* slot) {
  if (Len(n) == 0) {
    *slot = EmptyContainer(n);
    return fallbackFrame{nullptr, nullptr, 0, 0, Children(n)};
  }
  if (Kind(n) == KObject) {
    *slot = rtype::Any(AnyMap());
    return fallbackFrame{slot->As<AnyMap>(), nullptr, Len(n), 0, Children(n)};
  }
  *slot = rtype::Any(AnySlice(Len(n)));
  return fallbackFrame{nullptr, slot->As<AnySlice>(), Len(n), 0, Children(n)};
}

// A number node under the fast rules: under OptionUseNumber its text as written (a raw-number
// node in an untyped document; inside a typed document the parser has converted it), else the
// parser's double.
void StoreNumberFast(Node n, Context& ctx, rtype::Any* slot) {
  if (Kind(n) == KRawNumber || (ctx.Options() & OptionUseNumber)) {
    *slot = rtype::Any(rt::JsonNumber(std::string(ctx.NumberText(n))));
    return;
  }
  double d;
  ctx.AsF64(n, &d);
  *slot = rtype::Any(d);
}

// A scalar node under the fast rules (the options exclude OptionUseInt64 and OptionCopyString).
void StoreScalarFast(Node n, Context& ctx, rtype::Any* slot) {
  switch (Kind(n)) {
    case KTrue: *slot = rtype::Any(true); return;
    case KFalse: *slot = rtype::Any(false); return;
    case KUint:
    case KSint:
    case KReal:
    case KRawNumber: StoreNumberFast(n, ctx, slot); return;
    case KString:
    case KStringEscaped: *slot = Text(ctx.StrRef(n)); return;
    default: throw base::Panic("unreachable for as eface");
  }
}

// Stores the value of a scalar or empty container node into slot; null leaves the slot as it
// was. False for a container with children, which the caller enters.
bool StoreLeafFast(Node n, Context& ctx, rtype::Any* slot) {
  switch (Kind(n)) {
    case KNull: return true;
    case KObject:
    case KArray:
      if (Len(n) != 0) return false;
      *slot = EmptyContainer(n);
      return true;
    default: StoreScalarFast(n, ctx, slot); return true;
  }
}

}  // namespace

bool canUseFastMap(bool useFastMap, uint64_t options, const rtype::Type* t) {
  if (!useFastMap || (options & (OptionCopyString | OptionUseInt64))) return false;
  return t == AnyType() || t == rtype::TypeOf<AnyMap>() || t == rtype::TypeOf<AnySlice>();
}

rtype::Any AsEfaceFast(Node& it, Context& ctx) {
  Node first = it++;
  rtype::Any root;
  if (StoreLeafFast(first, ctx, &root)) return root;

  boundedStack& stack = *ctx.stack;
  bool inObject = Kind(first) == KObject;
  stack.Push(nullptr, 0, inObject);  // the bottom entry
  AnyMap* map = nullptr;
  rtype::Any* slot = nullptr;
  uint64_t remain = Len(first);
  if (inObject) {
    root = rtype::Any(AnyMap());
    map = root.As<AnyMap>();
  } else {
    root = rtype::Any(AnySlice(remain));
    slot = root.As<AnySlice>()->data();
  }
  for (;;) {
    if (inObject) {
      Node key = it++;
      slot = &(*map)[std::string(ctx.StrRef(key))];
    }
    Node v = it++;
    if (!StoreLeafFast(v, ctx, slot)) {
      // A container with children: the parent comes back only when it has children left.
      if (remain > 1) stack.Push(inObject ? static_cast<void*>(map) : slot, remain - 1, inObject);
      remain = Len(v);
      if (Kind(v) == KObject) {
        *slot = rtype::Any(AnyMap());
        map = slot->As<AnyMap>();
        inObject = true;
      } else {
        *slot = rtype::Any(AnySlice(remain));
        slot = slot->As<AnySlice>()->data();
        inObject = false;
      }
      continue;
    }
    if (--remain > 0) {
      if (!inObject) slot++;
      continue;
    }
    // The container is complete: return to the innermost one with children left.
    boundedStack::entry e = stack.Pop(&inObject);
    if (e.addr == nullptr) return root;
    remain = e.remain;
    if (inObject) {
      map = static_cast<AnyMap*>(e.addr);
    } else {
      slot = static_cast<rtype::Any*>(e.addr) + 1;
    }
  }
}

// Without recursion (an explicit stack of open containers), so deep input cannot exhaust the
// thread's stack.
base::Error AsEfaceFallback(Node& n, Context& ctx, rtype::Any* out) {
  Node start = n;
  n = Next(start);
  if (!IsContainer(start)) return ScalarFallback(start, ctx, out);
  base::Error kept;
  std::vector<fallbackFrame> stack;
  stack.push_back(OpenFallback(start, out));
  while (!stack.empty()) {
    fallbackFrame& f = stack.back();
    if (f.remaining == 0) {
      stack.pop_back();
      continue;
    }
    f.remaining--;
    rtype::Any* slot;
    Node v;
    if (f.map) {
      slot = &(*f.map)[std::string(ctx.StrRef(f.cur))];
      v = f.cur + 1;
    } else {
      slot = &(*f.slice)[f.index++];
      v = f.cur;
    }
    f.cur = Next(v);
    if (IsContainer(v)) {
      fallbackFrame child = OpenFallback(v, slot);
      stack.push_back(child);
      continue;
    }
    base::Error err = ScalarFallback(v, ctx, slot);
    if (err && !kept) kept = err;
  }
  return kept;
}

base::Error AsEface(Node& n, Context& ctx, rtype::Any* out) {
  if (ctx.FastMap()) {
    *out = AsEfaceFast(n, ctx);
    return nullptr;
  }
  return AsEfaceFallback(n, ctx, out);
}

base::Error AsMapEface(Node& n, Context& ctx, AnyMap* m) {
  Node obj = n;
  if (IsNull(obj)) {
    n = obj + 1;
    return nullptr;
  }
  if (Kind(obj) != KObject) {
    n = Next(obj);
    return ctx.Mismatch(obj, rtype::TypeOf<AnyMap>());
  }
  base::Error kept;
  Node cur = Children(obj);
  for (uint64_t i = 0; i < Len(obj); i++) {
    rtype::Any& slot = (*m)[std::string(ctx.StrRef(cur))];
    cur++;
    rtype::Any v;
    base::Error err = AsEface(cur, ctx, &v);
    slot = std::move(v);
    if (err && !kept) kept = err;
  }
  n = cur;
  return kept;
}

base::Error AsSliceEface(Node& n, Context& ctx, AnySlice* s) {
  Node arr = n;
  if (Kind(arr) != KArray) {
    n = Next(arr);
    return ctx.Mismatch(arr, rtype::TypeOf<AnySlice>());
  }
  s->resize(Len(arr));
  base::Error kept;
  Node cur = Children(arr);
  for (uint64_t i = 0; i < Len(arr); i++) {
    rtype::Any v;
    base::Error err = AsEface(cur, ctx, &v);
    (*s)[i] = std::move(v);
    if (err && !kept) kept = err;
  }
  n = cur;
  return kept;
}

}  // namespace brisa::internal::decoder::optdec
