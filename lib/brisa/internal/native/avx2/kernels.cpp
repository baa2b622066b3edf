// The AVX2 kernel set: every kernel instantiated with the AVX2 vector operations. This source
// is compiled with -mavx2 -mbmi -mbmi2 -mlzcnt -mpclmul; run it only where cpu::Detect() finds
// those features.
#include "lib/brisa/internal/native/avx2/simd.h"
#include "lib/brisa/internal/native/impl/make_kernels.h"

namespace brisa::internal::native::avx2 {

const Kernels& Use() {
  static constexpr Kernels kKernels = impl::MakeKernels<Simd>("avx2");
  return kKernels;
}

}  // namespace brisa::internal::native::avx2
