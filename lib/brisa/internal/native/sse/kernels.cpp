// The SSE kernel set: every kernel instantiated with the SSE2 vector operations.
#include "lib/brisa/internal/native/impl/make_kernels.h"
#include "lib/brisa/internal/native/sse/simd.h"

namespace brisa::internal::native::sse {

const Kernels& Use() {
  static constexpr Kernels kKernels = impl::MakeKernels<Simd>("sse");
  return kKernels;
}

}  // namespace brisa::internal::native::sse
