#include "lib/brisa/internal/rt/set_aside.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brisa::internal::rt {

namespace {

struct SetAsideState {
  int scopes = 0;
  std::vector<rtype::Any> values;
};

SetAsideState& state() {
  thread_local SetAsideState s;
  return s;
}

// Whether a value of type t can hold an untyped value or a pointer, itself or inside (records,
// lists, arrays, maps and std::optional hold their members in place): only such a value can own
// a record that the decode writes, which is reached through one. A record whose listed members
// leave room for others (unlisted ones) is taken to hold one. seen: the types looked at.
bool holdsOwner(const rtype::Type* t, std::unordered_set<const rtype::Type*>& seen) {
  if (t->trivial() || !seen.insert(t).second) return false;
  switch (t->kind) {
    case rtype::Kind::String:
      return false;
    case rtype::Kind::Slice:
    case rtype::Kind::Array:
      return holdsOwner(t->elem, seen);
    case rtype::Kind::Map:
      return holdsOwner(t->key, seen) || holdsOwner(t->elem, seen);
    case rtype::Kind::Pointer:
      return t->form != rtype::Form::Optional || holdsOwner(t->elem, seen);
    case rtype::Kind::Struct: {
      size_t end = 0;  // of the members listed so far
      for (size_t i = 0; i < t->num_fields; i++) {
        const rtype::Field& f = t->fields[i];
        if (f.offset >= end + sizeof(void*) || holdsOwner(f.type, seen)) return true;
        end = std::max(end, f.offset + f.type->size);
      }
      return t->size >= end + sizeof(void*);
    }
    default:  // untyped values, interfaces, functions
      return true;
  }
}

const int kMayOwn = 1, kOwnsNone = 2;  // the per-type answers, by their addresses

// holdsOwner of t, worked out once per type; true (the safe answer) without memory for it.
bool canOwn(const rtype::Type* t) {
  std::atomic<const void*>& cached = t->cache[rtype::kSlotJsonSetAside];
  if (const void* known = cached.load(std::memory_order_acquire)) return known == &kMayOwn;
  bool owns = true;
  try {
    std::unordered_set<const rtype::Type*> seen;
    owns = holdsOwner(t, seen);
  } catch (const std::bad_alloc&) {
    return true;
  }
  cached.store(owns ? &kMayOwn : &kOwnsNone, std::memory_order_release);
  return owns;
}

// Whether the value of type t at v may own others.
bool mayOwn(const rtype::Type* t, const void* v) {
  switch (t->kind) {
    case rtype::Kind::String:
      return false;
    case rtype::Kind::Slice:
      return t->slice->len(v) != 0 && canOwn(t);
    case rtype::Kind::Map:
      return t->map->len(v) != 0 && canOwn(t);
    case rtype::Kind::Pointer:
      return t->ptr->get(v) != nullptr && canOwn(t);
    case rtype::Kind::Interface:
      if (t == rtype::TypeOf<rtype::Any>()) {
        const rtype::Type* held = static_cast<const rtype::Any*>(v)->type();
        return held != nullptr && canOwn(held);
      }
      return true;
    default:
      return canOwn(t);
  }
}

// Moves the value of type t at v to the end of the list; false (v keeps it) without memory.
bool moveAside(SetAsideState& s, const rtype::Type* t, void* v) noexcept {
  try {
    if (t == rtype::TypeOf<rtype::Any>()) {
      s.values.push_back(std::move(*static_cast<rtype::Any*>(v)));
      return true;
    }
    rtype::Any held = rtype::Any::Zero(t);
    t->ops->move(held.data(), v);
    try {
      s.values.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
      t->ops->move(v, held.data());
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Nothing moved: the zero value or the list could not be made.
    return false;
  }
}

}  // namespace

void SetAside(const rtype::Type* t, void* v) {
  SetAsideState& s = state();
  if (s.scopes == 0 || !mayOwn(t, v)) return;
  if (!moveAside(s, t, v)) throw std::bad_alloc();
}

void SetAsideTail(const rtype::Type* t, void* v, size_t n) {
  SetAsideState& s = state();
  const rtype::Type* e = t->elem;
  const size_t len = t->slice->len(v);
  if (s.scopes == 0 || len <= n || !canOwn(e)) return;
  // The elements from n on go aside one by one; the list keeps its storage, so that what points
  // at its first n elements still does. Room for them first (untyped ones then move without
  // allocating); without memory for a typed one, the failure goes to the caller, the list
  // keeping its length (the elements already set aside are left empty).
  const size_t need = s.values.size() + (len - n);
  if (s.values.capacity() < need) s.values.reserve(std::max(need, 2 * s.values.capacity()));
  char* data = static_cast<char*>(t->slice->data(v));
  for (size_t i = n; i < len; i++) {
    void* elem = data + i * e->size;
    if (mayOwn(e, elem) && !moveAside(s, e, elem)) throw std::bad_alloc();
  }
}

SetAsideScope::SetAsideScope() noexcept { state().scopes++; }

SetAsideScope::~SetAsideScope() {
  SetAsideState& s = state();
  if (--s.scopes > 0) return;
  // Taken out first: destroying one may run code that decodes again on this thread.
  std::vector<rtype::Any> values = std::move(s.values);
  s.values = {};
}

}  // namespace brisa::internal::rt
