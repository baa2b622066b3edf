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

}  // namespace

void SetAside(rtype::Any* v) noexcept {
  const rtype::Type* t = v->type();
  if (t == nullptr || t->trivial() || t->kind == rtype::Kind::String) return;
  SetAsideState& s = state();
  if (s.scopes == 0) return;
  try {
    s.values.push_back(std::move(*v));
  } catch (const std::bad_alloc&) {
    // *v keeps its value (push_back moves nothing when it cannot grow).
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
