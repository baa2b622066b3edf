#include "lib/brisa/internal/decoder/jitdec/debug.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lib/brisa/internal/decoder/jitdec/program.h"

namespace brisa::internal::decoder::jitdec {

namespace {
std::atomic<int64_t> forced{0};
std::mutex print_mu;
}  // namespace

bool IsSyncGCValue(const char* value) { return value != nullptr && value[0] != '\0'; }

bool debugSyncGC() {
  static const bool on = IsSyncGCValue(std::getenv("BRISA_SYNC_GC"));
  return on;
}

int64_t ForcedCollections() { return forced.load(std::memory_order_relaxed); }

extern "C" {

void println_wrapper(int64_t i, uint64_t op1, uint64_t op2) noexcept {
  const std::string_view n1 = _OpNames[op1 & 0xff];
  const std::string_view n2 = _OpNames[op2 & 0xff];
  std::lock_guard<std::mutex> lock(print_mu);
  std::fprintf(stderr, "%lld  Intrs  %llu %.*s next:  %llu %.*s\n", static_cast<long long>(i),
               static_cast<unsigned long long>(op1), static_cast<int>(n1.size()), n1.data(),
               static_cast<unsigned long long>(op2), static_cast<int>(n2.size()), n2.data());
}

void jitdec_force_gc() noexcept {
  forced.fetch_add(1, std::memory_order_relaxed);
  malloc_trim(0);
}

}  // extern "C"

}  // namespace brisa::internal::decoder::jitdec
