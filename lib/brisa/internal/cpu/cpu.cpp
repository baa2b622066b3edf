// Processor-feature detection and the BRISA_MODE switch.
#include "lib/brisa/internal/cpu/cpu.h"

#include <cpuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lib/base/panic.h"

namespace brisa::internal::cpu {

// LZCNT (CPUID 0x80000001, ECX bit 5), asked of the processor directly: not every compiler
// knows it as a feature name.
static bool HasLZCNT() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}

Flags Detect() {
  __builtin_cpu_init();
  Flags f;
  // The AVX2 set is compiled with these companions, so all of them must be there.
  f.HasAVX2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
              __builtin_cpu_supports("bmi2") && HasLZCNT() &&
              __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt");
  f.HasSSE = __builtin_cpu_supports("sse");
  return f;
}

base::Result<Flags> ApplyMode(Flags detected, std::string_view mode) {
  if (mode.empty() || mode == "auto") return detected;
  if (mode == "noavx" || mode == "noavx2") {
    detected.HasAVX2 = false;
    return detected;
  }
  return base::New("invalid mode: '" + std::string(mode) +
                   "', should be one of 'auto', 'noavx', 'noavx2'");
}

void FatalStartup(std::string_view message) {
  std::string text = "panic: " + std::string(message) + "\n\n" + base::CurrentStack() + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
  std::_Exit(2);
}

const Flags& Get() {
  static std::once_flag once;
  static Flags flags;
  std::call_once(once, [] {
    const char* mode = std::getenv("BRISA_MODE");
    base::Result<Flags> f = ApplyMode(Detect(), mode == nullptr ? "" : mode);
    if (!f.ok()) FatalStartup(f.err().Message());
    flags = *f;
  });
  return flags;
}

}  // namespace brisa::internal::cpu
