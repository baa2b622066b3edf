/*
 * Defines the per-thread note that the header's inline functions share.
 */
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"

namespace brisa::internal::decoder::jitdec {

constinit thread_local bool tlsOutOfMemory = false;

}  // namespace brisa::internal::decoder::jitdec
