// The allocator's run-time settings and its memory release: jemalloc's controls (looked up as a
// weak symbol, so builds without jemalloc link and fall back to glibc malloc's own knobs).
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/kadri/dynconf/dynconf.h"

extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace kadri::dynconf {

namespace {

// The allocator when jemalloc is not linked: glibc's, or a sanitizer's, which takes glibc's knobs
// and ignores them (mallopt then reports the refusal).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kFallbackAllocator = "sanitizer allocator";
#else
constexpr const char* kFallbackAllocator = "glibc malloc";
#endif

// jemalloc's index that names every arena at once.
constexpr unsigned kAllArenas = 4096;

base::Error ctlError(const std::string& name, int rc) {
  return base::Errorf("jemalloc refused %s: %s", name, base::HostErrnoText(rc));
}

template <class T>
bool ctlRead(const std::string& name, T* out) {
  size_t len = sizeof(T);
  return mallctl(name.c_str(), out, &len, nullptr, 0) == 0;
}

template <class T>
base::Error ctlWrite(const std::string& name, T value) {
  int rc = mallctl(name.c_str(), nullptr, nullptr, &value, sizeof(T));
  return rc == 0 ? base::Error() : ctlError(name, rc);
}

// Sets a decay time ("dirty_decay_ms" or "muzzy_decay_ms") for new arenas and every arena that
// exists; arenas not in use refuse and are skipped.
base::Error setDecay(const std::string& which, int64_t ms) {
  const auto value = static_cast<ssize_t>(ms);
  if (base::Error err = ctlWrite("arenas." + which, value)) return err;
  unsigned narenas = 0;
  if (!ctlRead("arenas.narenas", &narenas)) return base::New("jemalloc refused arenas.narenas");
  for (unsigned i = 0; i < narenas; ++i) (void)ctlWrite(base::Sprintf("arena.%d.%s", i, which), value);
  return nullptr;
}

Var* decayVar(const std::string& which) {
  ssize_t current = 0;
  ctlRead("arenas." + which, &current);
  auto* v = new Var(Kind::Int64, std::to_string(current));
  v->OnChange([which](const Var& changed) { return setDecay(which, changed.Int()); });
  return v;
}

Var* backgroundThreadVar() {
  bool current = false;
  ctlRead("background_thread", &current);
  auto* v = new Var(Kind::Bool, current ? "true" : "false");
  v->OnChange([](const Var& changed) { return ctlWrite("background_thread", changed.Bool()); });
  return v;
}

Var* trimThresholdVar() {
  auto* v = new Var(Kind::Int64, "131072");
  v->OnChange([](const Var& changed) -> base::Error {
    if (changed.Int() < 0) return base::New("malloc_trim_threshold must not be negative");
    if (mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<int64_t>(changed.Int(), INT_MAX))) != 1) {
      return base::New("mallopt refused M_TRIM_THRESHOLD");
    }
    return nullptr;
  });
  return v;
}

Var* arenaMaxVar() {
  auto* v = new Var(Kind::Int32, "0");
  v->OnChange([](const Var& changed) -> base::Error {
    if (changed.Int() <= 0) return base::New("malloc_arena_max must be above 0");
    if (mallopt(M_ARENA_MAX, static_cast<int>(changed.Int())) != 1) return base::New("mallopt refused M_ARENA_MAX");
    return nullptr;
  });
  return v;
}

}  // namespace

bool OnJemalloc() {
  if (mallctl == nullptr) return false;
  const char* version = nullptr;
  return ctlRead("version", &version) && version != nullptr;
}

std::string AllocatorName() { return OnJemalloc() ? "jemalloc" : kFallbackAllocator; }

std::vector<std::pair<std::string, Var*>> ProcessAllocatorSettings() {
  if (OnJemalloc()) {
    return {{"runtime.jemalloc_background_thread,rw", backgroundThreadVar()},
            {"runtime.jemalloc_dirty_decay_ms,rw", decayVar("dirty_decay_ms")},
            {"runtime.jemalloc_muzzy_decay_ms,rw", decayVar("muzzy_decay_ms")}};
  }
  return {{"runtime.malloc_arena_max,rw", arenaMaxVar()}, {"runtime.malloc_trim_threshold,rw", trimThresholdVar()}};
}

CommandResult ReleaseAllocatorMemory() {
  if (OnJemalloc()) {
    const std::string name = base::Sprintf("arena.%d.purge", kAllArenas);
    int rc = mallctl(name.c_str(), nullptr, nullptr, nullptr, 0);
    if (rc != 0) return {"", ctlError(name, rc)};
    return {"jemalloc: purged the unused pages of every arena", nullptr};
  }
  if (malloc_trim(0) == 1) return {AllocatorName() + ": returned free memory to the system", nullptr};
  return {AllocatorName() + ": no free memory could be returned to the system", nullptr};
}

}  // namespace kadri::dynconf
