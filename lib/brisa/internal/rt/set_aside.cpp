#include "lib/brisa/internal/rt/set_aside.h"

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
  if (s.scopes == 0 || e->trivial() || e->kind == rtype::Kind::String || t->slice->len(v) <= n) {
    return;
  }
  // The whole list goes aside and its first n elements come back into a list of their own. No
  // room for the shorter list: v keeps its elements, and the failure goes to the caller.
  rtype::Any kept = rtype::Any::Zero(t);
  t->slice->resize(kept.data(), n);
  if (!moveAside(s, t, v)) throw std::bad_alloc();
  char* from = static_cast<char*>(t->slice->data(s.values.back().data()));
  char* to = static_cast<char*>(t->slice->data(kept.data()));
  for (size_t i = 0; i < n; i++) e->ops->move(to + i * e->size, from + i * e->size);
  t->ops->move(v, kept.data());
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
