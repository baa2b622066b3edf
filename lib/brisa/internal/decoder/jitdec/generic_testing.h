// Test support for the generic value decoder: the comparison of two untyped trees, for the
// tests and the fuzz target that check the generated routine against the interpreter. For tests
// only; a plain function.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/any.h"

namespace brisa::internal::decoder::jitdec::testing_generic {

// Whether two untyped trees are equal: the same kinds, texts, number texts, numbers (bit for
// bit), booleans, map members and list elements, and with caps the same list capacities.
inline bool SameAny(const rtype::Any& a, const rtype::Any& b, bool caps = true) {
  using AnyMap = std::map<std::string, rtype::Any>;
  using AnySlice = std::vector<rtype::Any>;
  if (a.type() != b.type()) return false;
  if (a.IsNil()) return true;
  if (const auto* m = a.As<AnyMap>()) {
    const auto* n = b.As<AnyMap>();
    if (m->size() != n->size()) return false;
    for (auto i = m->begin(), j = n->begin(); i != m->end(); ++i, ++j) {
      if (i->first != j->first || !SameAny(i->second, j->second, caps)) return false;
    }
    return true;
  }
  if (const auto* l = a.As<AnySlice>()) {
    const auto* r = b.As<AnySlice>();
    if (l->size() != r->size() || (caps && l->capacity() != r->capacity())) return false;
    for (size_t i = 0; i < l->size(); i++) {
      if (!SameAny((*l)[i], (*r)[i], caps)) return false;
    }
    return true;
  }
  if (const auto* d = a.As<double>()) return std::memcmp(d, b.As<double>(), sizeof *d) == 0;
  if (const auto* s = a.As<std::string>()) return *s == *b.As<std::string>();
  if (const auto* s = a.As<rt::JsonNumber>()) return *s == *b.As<rt::JsonNumber>();
  if (const auto* v = a.As<int64_t>()) return *v == *b.As<int64_t>();
  if (const auto* v = a.As<bool>()) return *v == *b.As<bool>();
  return false;
}

}  // namespace brisa::internal::decoder::jitdec::testing_generic
