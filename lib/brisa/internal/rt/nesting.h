// The native nesting budget of the codec: every nested container that the decoder objects or
// the encoder enter by a call of their own counts one level on the calling thread, so that deep
// input ends with the nesting error long before a 512 KiB worker stack runs out. Per thread.
#pragma once

#include <cstdint>

namespace brisa::internal::rt {

// Levels of native recursion a thread may be inside the codec at once.
inline constexpr int MaxNativeNesting = 1000;
// Stack bytes those levels may take below the outermost one. A level costs a few hundred bytes
// in an optimised build (more in sanitizer builds, where this bound is met first), and the rest
// of a worker stack stays for the caller.
inline constexpr uintptr_t MaxNativeStackBytes = 320 * 1024;

// Levels of nesting (one by default) for as long as it lives; ok() is false past either budget.
class NestingGuard {
 public:
  explicit NestingGuard(int levels = 1) : levels_(levels) {
    State& s = state();
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (s.depth == 0) s.base = here;
    s.depth += levels;
    ok_ = s.depth <= MaxNativeNesting && s.base - here <= MaxNativeStackBytes;
  }
  ~NestingGuard() { state().depth -= levels_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool ok() const { return ok_; }
  // The levels open on this thread.
  static int Depth() { return state().depth; }

 private:
  struct State {
    int depth = 0;
    uintptr_t base = 0;  // the frame of the outermost level
  };
  static State& state() {
    thread_local State s;
    return s;
  }
  int levels_;
  bool ok_;
};

}  // namespace brisa::internal::rt
