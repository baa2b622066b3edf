// The untyped values a decode replaces inside its target, set aside until the decode's last
// write: one of them may be the only owner of what is being written (a record whose untyped
// member holds the only pointer to the record). Per thread; the outermost scope frees them.
#pragma once

#include "lib/rtype/any.h"

namespace brisa::internal::rt {

// Takes *v's value aside, leaving *v nil, while a scope is open on this thread and the value
// may own others (it is neither a scalar nor a text); else *v keeps it, for the replacing
// write to destroy. Never throws: without memory to set it aside, *v keeps it.
void SetAside(rtype::Any* v) noexcept;

// One decode: the values set aside while the outermost scope lives go when it ends.
class SetAsideScope {
 public:
  SetAsideScope() noexcept;
  ~SetAsideScope();
  SetAsideScope(const SetAsideScope&) = delete;
  SetAsideScope& operator=(const SetAsideScope&) = delete;
};

}  // namespace brisa::internal::rt
