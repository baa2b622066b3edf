// The note that a helper called from generated code could not allocate. Helpers never let a
// failed allocation into a generated frame: they catch it, note it here and answer so that the
// routine stores nothing more and reads on; the decode's entry (a plain C++ frame) frees what
// was built and throws std::bad_alloc. One note per thread.
#pragma once

#include <new>

namespace brisa::internal::decoder::jitdec {

// Read on every call of the untyped helpers: a plain value, constant-initialised (constinit, so
// that a reader in another file reaches it directly rather than through an initialising call).
extern constinit thread_local bool tlsOutOfMemory;

inline bool OutOfMemory() { return tlsOutOfMemory; }

// Sets the note to v; returns what it was.
inline bool SetOutOfMemory(bool v) {
  const bool was = tlsOutOfMemory;
  tlsOutOfMemory = v;
  return was;
}

// Runs work unless memory ran out before in this decode (then nothing more is tried: each
// failed attempt costs the allocator system calls); a failed allocation in it is noted. False
// when work did not run to its end. What work allocated before it failed is freed by its own
// destructors. Other exceptions (an unmarshaler's own) pass as they are.
template <typename Work>
bool Guarded(Work work) {
  if (tlsOutOfMemory) return false;
  try {
    work();
    return true;
  } catch (const std::bad_alloc&) {
    tlsOutOfMemory = true;
    return false;
  }
}

// work's result, or fallback when it failed to allocate (noted).
template <typename R, typename Work>
R GuardedOr(R fallback, Work work) {
  R r = fallback;
  if (!Guarded([&] { r = work(); })) return fallback;
  return r;
}

// The note for one decode: cleared while it lives, what it was before put back at its end (an
// unmarshaler may decode its own text inside a decode).
class OutOfMemoryScope {
 public:
  OutOfMemoryScope() : outer_(SetOutOfMemory(false)) {}
  ~OutOfMemoryScope() { SetOutOfMemory(outer_); }
  OutOfMemoryScope(const OutOfMemoryScope&) = delete;
  OutOfMemoryScope& operator=(const OutOfMemoryScope&) = delete;

 private:
  bool outer_;
};

}  // namespace brisa::internal::decoder::jitdec
