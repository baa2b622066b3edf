#include "common/reader/sized_reader.h"

#include <algorithm>

namespace common::reader {

const base::Error ErrSourceGrew = base::New("source has more bytes than its size");

namespace {

// Reads one byte past the stated end: EOF when the source ended there, ErrSourceGrew when it
// has more, or the source's error.
base::Error probeEnd(base::Reader& r) {
  uint8_t extra = 0;
  for (int tries = 0; tries < 100; ++tries) {
    base::IoResult got = r.Read(&extra, 1);
    if (got.n > 0) return ErrSourceGrew;
    if (got.err) return got.err;
  }
  return base::ErrNoProgress;
}

}  // namespace

base::IoResult SizedReader::Read(uint8_t* p, size_t n) {
  if (N <= 0) return {0, end_};
  if (n == 0) return {0, {}};
  const size_t want = static_cast<size_t>(std::min<int64_t>(N, static_cast<int64_t>(n)));
  base::IoResult got = R->Read(p, want);
  got.n = std::min(got.n, want);
  N -= static_cast<int64_t>(got.n);
  if (got.err && got.err != base::ErrEOF) return got;
  if (N > 0) {
    // A short source: its EOF comes with the next read, and the reader of the stated length
    // fails on it.
    if (got.n > 0) return {got.n, {}};
    return got;
  }
  end_ = probeEnd(*R);
  if (end_ != base::ErrEOF) return {0, end_};
  return {got.n, {}};
}

}  // namespace common::reader
