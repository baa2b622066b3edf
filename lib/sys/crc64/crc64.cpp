/*
 * Picks a CRC-64 kernel by what the processor supports and runs it over one buffer or a whole
 * reader.
 */
#include "lib/sys/crc64/crc64.h"

#include <vector>

#include "lib/sys/crc64/crc64_fold.h"

namespace sys::crc64 {

uint64_t Update(uint64_t crc, const uint8_t* data, size_t n) {
  if (FoldSupported()) return UpdateFolded(crc, data, n);
  return UpdatePortable(crc, data, n);
}

base::Result<uint64_t> ChecksumReader(base::Reader& r) {
  std::vector<uint8_t> buf(1 << 20);
  uint64_t crc = 0;
  for (;;) {
    base::IoResult res = r.Read(buf.data(), buf.size());
    // Comes before the error check, so bytes that arrive together with EOF still count.
    if (res.n > 0) crc = Update(crc, buf.data(), res.n);
    if (res.err) {
      if (base::Is(res.err, base::ErrEOF)) return crc;
      return res.err;
    }
  }
}

}  // namespace sys::crc64
