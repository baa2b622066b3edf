// A reader that states the length of its source: a body of known length goes out with a plain
// Content-Length, so a small upload neither streams in chunks nor waits for "100 Continue". The
// source must give exactly that many bytes: fewer end the request with the HTTP client's length
// error, more (a file that grew after its size was taken) with ErrSourceGrew, so an upload never
// drops bytes silently. For a length above 0 only (nothing reads a body of length 0, so there is
// no read to check the end in). One thread at a time, like the source.
#pragma once

#include <cstdint>

#include "lib/base/error.h"
#include "lib/base/io.h"

namespace common::reader {

// "source has more bytes than its size": the source outgrew the stated length.
extern const base::Error ErrSourceGrew;

// A base::LimitedReader (the form whose length the kov client reads off as N) that checks, in
// the read that completes the N bytes, that the source ends there (callers that know the length
// stop reading at it, so a later read would come too late).
class SizedReader final : public base::LimitedReader {
 public:
  SizedReader(base::Reader& r, int64_t size) : base::LimitedReader(r, size) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  // Whether the source was found to go on past the stated length.
  bool Grew() const { return end_ == ErrSourceGrew; }

 private:
  base::Error end_ = base::ErrEOF;  // what reads past the stated length give
};

}  // namespace common::reader
