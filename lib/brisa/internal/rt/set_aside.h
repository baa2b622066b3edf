// The values a decode replaces, empties or drops inside its target, set aside until the decode's
// last write: one of them may be the only owner of what is being written (a record whose
// untyped member, list, map or pointer holds the only pointer to the record). Per thread; the
// outermost scope frees them.
#pragma once

#include <cstddef>

#include "lib/rtype/any.h"
#include "lib/rtype/type.h"

namespace brisa::internal::rt {

// Takes the value of type t at v aside while a scope is open on this thread and the value may
// own others (it holds an untyped value or a pointer, itself or inside, and is not an empty
// list, map or pointer), leaving at v a value the caller may reset or assign at no cost; else
// v keeps it, for the caller's write to destroy.
// Without memory to set it aside, v keeps it and std::bad_alloc is thrown: the caller must not
// destroy it then (it may own the record being written).
void SetAside(const rtype::Type* t, void* v);
inline void SetAside(rtype::Any* v) { SetAside(rtype::TypeOf<rtype::Any>(), v); }

// Before a list of type t at v is shortened to n elements: the elements from n on that may own
// others are set aside (none when the element type can hold no untyped value or pointer), each
// leaving at v a value the shortening destroys at no cost; the list keeps its storage and
// its first n elements where they are. Without memory for that, std::bad_alloc is thrown and
// the list must keep its length (those of its last elements already set aside are empty).
void SetAsideTail(const rtype::Type* t, void* v, size_t n);

// One decode: the values set aside while the outermost scope lives go when it ends.
class SetAsideScope {
 public:
  SetAsideScope() noexcept;
  ~SetAsideScope();
  SetAsideScope(const SetAsideScope&) = delete;
  SetAsideScope& operator=(const SetAsideScope&) = delete;
};

}  // namespace brisa::internal::rt
