// The wide CRC-64 kernel: carry-less-multiply folding of 256-byte blocks in 256-bit registers
// (VPCLMULQDQ with AVX2), for processors that have it; the same checksum as Update's table
// kernel. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys::crc64 {

// Whether this processor (and the OS) runs UpdateFolded.
bool FoldSupported();

// The checksum of data appended to a stream whose checksum so far is crc, as Update; only
// where FoldSupported() holds. Inputs shorter than two blocks go to the table kernel.
uint64_t UpdateFolded(uint64_t crc, const uint8_t* data, size_t n);

// The portable kernel (ISA-L's, which picks its own processor path).
uint64_t UpdatePortable(uint64_t crc, const uint8_t* data, size_t n);

}  // namespace sys::crc64
