// Test helper: the text of the panic a piece of code raises, for the adapter's and the
// assembler's fixed failure messages. Included by tests only.
#pragma once

#include <functional>
#include <string>

#include "lib/base/panic.h"

namespace brisa::loader::internal::asm_::x86_64::testing {

// The panic text of running f, or "" when it does not panic.
inline std::string PanicOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::Panic& p) {
    return p.Value();
  }
  return "";
}

}  // namespace brisa::loader::internal::asm_::x86_64::testing
