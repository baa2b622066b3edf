/*
 * Caps a source at N bytes: Read lowers N by what the source delivered, and Close uses what is
 * left of N to decide whether a close error still matters.
 */
#include "common/reader/limited_read_closer.h"

#include "lib/trace/log/logger.h"

namespace common::reader {

base::IoResult LimitedReadCloser::Read(uint8_t* p, size_t n) {
  if (N <= 0) return {0, base::ErrEOF};
  // N is above 0 here, so the unsigned compare holds; with N at 4, two reads of 3 ask for 3, then
  // 1.
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(N)) n = static_cast<size_t>(N);
  base::IoResult r = rc_->Read(p, n);
  N -= static_cast<int64_t>(r.n);
  return r;
}

base::Error LimitedReadCloser::Close() {
  base::Error err = rc_->Close();
  if (!err) return {};
  if (N > 0) return err;
  trace::log::Debugf("ignoring close error because we already got all the data");
  return {};
}

std::unique_ptr<base::ReadCloser> NewLimitedReadCloser(std::unique_ptr<base::ReadCloser> rc,
                                                       int64_t limit) {
  if (limit < 0) return rc;
  return std::make_unique<LimitedReadCloser>(std::move(rc), limit);
}

}  // namespace common::reader
