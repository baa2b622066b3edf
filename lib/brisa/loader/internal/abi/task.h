// The task descriptor the wrappers' stack check reads: R14 points at it while a wrapper runs and
// its word at offset 16 is the stack guard. One per thread, set up on first use; the stack-growth
// routine a wrapper calls when the check fails can be replaced (tests do) before wrappers are made.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisa::loader::internal::abi {

struct Task {
  uintptr_t StackLo = 0;
  uintptr_t StackHi = 0;
  uintptr_t StackGuard0 = 0;  // offset 16 (_G_stackguard0)
};
static_assert(offsetof(Task, StackGuard0) == 16);
inline constexpr int32_t _G_stackguard0 = 16;

// Room kept free below the guard for the stack-growth routine itself.
inline constexpr uintptr_t kStackGuardReserve = 32 * 1024;

// This thread's task: the guard lies kStackGuardReserve above the low end of its stack.
Task* CurrentTask();

// The routine the wrappers call when the stack check fails (the address placed into generated
// code). A thread's stack cannot grow here, so the default one ends the process with
// "fatal error: stack exhausted in a native kernel wrapper".
using MoreStackFn = void (*)();
uintptr_t F_morestack_noctxt();
// Replaces the routine for wrappers made afterwards; returns the previous one.
MoreStackFn SetMoreStack(MoreStackFn fn);

}  // namespace brisa::loader::internal::abi
