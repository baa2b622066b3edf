#include "common/drain.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace common {
namespace {

// Reads and discards up to `limit` bytes.
void Discard(base::Reader& r, int64_t limit) {
  std::vector<uint8_t> buf(32 * 1024);
  int64_t left = limit;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    base::IoResult res = r.Read(buf.data(), want);
    left -= static_cast<int64_t>(res.n);
    if (res.err) return;
    if (res.n == 0) return;  // no progress: treat as the end
  }
}

}  // namespace

void DrainAndClose(base::ReadCloser* body, int64_t contentLength) {
  if (body == nullptr) return;
  if (contentLength >= 0 && contentLength <= maxDiscardBodyLimit) {
    Discard(*body, INT64_MAX);  // to its end
  } else if (contentLength < 0) {
    Discard(*body, maxDiscardBodyLimit);
  }
  (void)body->Close();
}

}  // namespace common
