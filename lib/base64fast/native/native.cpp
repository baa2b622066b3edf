// base64fast's own choice of kernel set and its wrappers.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/base/panic.h"
#include "lib/base64fast/native/kernels.h"
#include "lib/brisa/internal/cpu/cpu.h"

namespace base64fast::native {

// The processor's own report (the codec's detection; BRISA_MODE does not apply here).
CpuFlags DetectCpu() {
  brisa::internal::cpu::Flags d = brisa::internal::cpu::Detect();
  CpuFlags f;
  f.hasAVX2 = d.HasAVX2;
  f.hasSSE = d.HasSSE;
  return f;
}

namespace {

const Kernels* Bind() {
  CpuFlags f = DetectCpu();
  if (f.hasAVX2) return &avx2::Use();
  if (f.hasSSE) return &sse::Use();
  std::string text =
      "panic: Unsupported CPU, lacks of AVX2 or SSE CPUID Flag. maybe it's too old to run "
      "Brisa.\n\n" +
      base::CurrentStack() + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
  std::_Exit(2);
}

}  // namespace

const Kernels& Table() {
  static const Kernels* const kernels = Bind();
  return *kernels;
}

void B64Encode(Slice* out, const Slice* src, int64_t mode) { Table().b64encode(out, src, mode); }

int64_t B64Decode(Slice* out, const uint8_t* src, int64_t len, int64_t mode) {
  return Table().b64decode(out, src, len, mode);
}

}  // namespace base64fast::native
