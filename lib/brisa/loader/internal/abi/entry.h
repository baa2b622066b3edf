// The entry stub that lets C++ call a wrapper made by CallC: a System V function taking the
// thread's task descriptor first and then the wrapper's arguments; it keeps the registers the C
// convention preserves, provides the caller's argument area (the wrapper's spill slots), moves the
// arguments into the runtime registers, points R14 at the task and calls the wrapper. Pure
// code generation; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/brisa/loader/internal/abi/layout.h"

namespace brisa::loader::internal::abi {

struct EntryCode {
  std::vector<uint8_t> Text;  // the stub followed by the wrapper
  uint32_t WrapperOff = 0;    // where the wrapper starts
  uint32_t FrameSize = 0;     // what the stub subtracts from RSP
  uint32_t BodyStart = 0;     // the end of the stub's SUBQ
  uint32_t BodyEnd = 0;       // the end of the stub's ADDQ
};

// Panics when the signature has more than five integer or eight float argument pieces.
EntryCode CallFromC(const FunctionLayout& layout, const std::vector<uint8_t>& wrapper);

}  // namespace brisa::loader::internal::abi
