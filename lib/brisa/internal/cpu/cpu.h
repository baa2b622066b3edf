// Processor features that choose the codec's kernel set: detected once, then adjusted by the
// environment variable BRISA_MODE. Get() is safe from any thread; the flags never change after
// the first call.
#pragma once

#include <string_view>

#include "lib/base/result.h"

namespace brisa::internal::cpu {

struct Flags {
  // The processor (and the operating system) support the AVX2 kernel set: AVX2 and the bit
  // instructions that set is built with (BMI1, BMI2, LZCNT, PCLMUL, POPCNT).
  bool HasAVX2 = false;
  // The processor supports SSE (always so on x86-64).
  bool HasSSE = false;
};

// What the processor reports.
Flags Detect();

// Applies a BRISA_MODE value to detected flags: empty or "auto" keeps them, "noavx" and
// "noavx2" turn AVX2 off; anything else (compared whole and case-sensitive) is an error whose
// text is "invalid mode: '<mode>', should be one of 'auto', 'noavx', 'noavx2'".
base::Result<Flags> ApplyMode(Flags detected, std::string_view mode);

// The flags of this process: Detect() with BRISA_MODE applied, read once on the first call. An
// invalid mode stops the process with the error text as a panic message.
const Flags& Get();

inline bool HasAVX2() { return Get().HasAVX2; }
inline bool HasSSE() { return Get().HasSSE; }

// Stops the process as an unrecovered panic at start-up does: "panic: <message>" and the stack
// on standard error, exit status 2.
[[noreturn]] void FatalStartup(std::string_view message);

}  // namespace brisa::internal::cpu
