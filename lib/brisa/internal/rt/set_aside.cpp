#include "lib/brisa/internal/rt/set_aside.h"

#include <algorithm>
#include <new>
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

// Whether the value of type t at v may own others.
bool mayOwn(const rtype::Type* t, const void* v) {
  switch (t->kind) {
    case rtype::Kind::String:
      return false;
    case rtype::Kind::Slice:
      return !t->elem->trivial() && t->slice->len(v) != 0;
    case rtype::Kind::Map:
      return t->map->len(v) != 0;
    case rtype::Kind::Pointer:
      return t->ptr->get(v) != nullptr;
    case rtype::Kind::Interface:
      if (t == rtype::TypeOf<rtype::Any>()) {
        const rtype::Type* held = static_cast<const rtype::Any*>(v)->type();
        return held != nullptr && !held->trivial() && held->kind != rtype::Kind::String;
      }
      return true;
    default:
      return !t->trivial();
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
  if (s.scopes == 0 || e->trivial() || e->kind == rtype::Kind::String || len <= n) return;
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
