// The table of base64fast's two kernels, b64encode and b64decode, in an SSE set and an AVX2
// set that give identical results. Tables are immutable and may be read from any thread.
#pragma once

#include <cstdint>

namespace base64fast::native {

// A byte list by reference: the first byte, the length in use and the capacity.
struct Slice {
  uint8_t* buf;
  int64_t len;
  int64_t cap;
};

// The mode bits of the kernels.
inline constexpr int64_t MODE_URL = 1;   // the URL-safe alphabet
inline constexpr int64_t MODE_RAW = 2;   // no padding
inline constexpr int64_t MODE_JSON = 8;  // decoding only: JSON string escapes allowed

struct Kernels {
  const char* name;  // "avx2" or "sse"
  // Writes the text of src after out's length and raises out's length by it. out must have the
  // room (EncodedLen); nothing is written for an empty src.
  void (*b64encode)(Slice* out, const Slice* src, int64_t mode);
  // Decodes src after out's length, never writing past out's capacity. Returns the number of
  // bytes written (and raises out's length by it), or minus (failure offset + 1); bytes written
  // before a failure stay in out's storage but are not counted.
  int64_t (*b64decode)(Slice* out, const uint8_t* src, int64_t len, int64_t mode);
};

// The AVX2 set when the processor has AVX2 (with the bit instructions it is built with), else
// the SSE set; an error "Unsupported CPU, lacks of AVX2 or SSE CPUID Flag. maybe it's too old
// to run Brisa." when neither.
struct CpuFlags {
  bool hasAVX2 = false;
  bool hasSSE = false;
};
CpuFlags DetectCpu();

// The set of this process, chosen once on the first call (BRISA_MODE does not affect it). A
// processor without either set stops the process.
const Kernels& Table();

void B64Encode(Slice* out, const Slice* src, int64_t mode);
int64_t B64Decode(Slice* out, const uint8_t* src, int64_t len, int64_t mode);

}  // namespace base64fast::native

namespace base64fast::avx2 {
// The AVX2 set. Call only where native::DetectCpu() finds AVX2.
const native::Kernels& Use();
}  // namespace base64fast::avx2

namespace base64fast::sse {
// The SSE set (the x86-64 baseline).
const native::Kernels& Use();
}  // namespace base64fast::sse
