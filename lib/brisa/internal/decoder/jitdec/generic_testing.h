// Test support for the generic value decoder: the comparison of two untyped trees, for the
// tests and the fuzz target that check the generated routine against the interpreter. For tests
// only; a plain function.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/any.h"

namespace brisa::internal::decoder::jitdec::testing_generic {

// Whether two untyped trees are equal: the same kinds, texts, number texts, numbers (bit for
// bit), booleans, map members and list elements, and with caps the same list capacities. Walks
// with a stack of its own, so deep trees compare on a worker stack.
inline bool SameAny(const rtype::Any& a, const rtype::Any& b, bool caps = true) {
  using AnyMap = std::map<std::string, rtype::Any>;
  using AnySlice = std::vector<rtype::Any>;
  std::vector<std::pair<const rtype::Any*, const rtype::Any*>> todo{{&a, &b}};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    if (x->type() != y->type()) return false;
    if (x->IsNil()) continue;
    if (const auto* m = x->As<AnyMap>()) {
      const auto* n = y->As<AnyMap>();
      if (m->size() != n->size()) return false;
      for (auto i = m->begin(), j = n->begin(); i != m->end(); ++i, ++j) {
        if (i->first != j->first) return false;
        todo.emplace_back(&i->second, &j->second);
      }
    } else if (const auto* l = x->As<AnySlice>()) {
      const auto* r = y->As<AnySlice>();
      if (l->size() != r->size() || (caps && l->capacity() != r->capacity())) return false;
      for (size_t i = 0; i < l->size(); i++) todo.emplace_back(&(*l)[i], &(*r)[i]);
    } else if (const auto* d = x->As<double>()) {
      if (std::memcmp(d, y->As<double>(), sizeof *d) != 0) return false;
    } else if (const auto* s = x->As<std::string>()) {
      if (*s != *y->As<std::string>()) return false;
    } else if (const auto* t = x->As<rt::JsonNumber>()) {
      if (*t != *y->As<rt::JsonNumber>()) return false;
    } else if (const auto* v = x->As<int64_t>()) {
      if (*v != *y->As<int64_t>()) return false;
    } else if (const auto* c = x->As<bool>()) {
      if (*c != *y->As<bool>()) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace brisa::internal::decoder::jitdec::testing_generic
