#include "migrator/checked_end_reader.h"

namespace migrator {

base::IoResult checkedEndReader::Read(uint8_t* p, size_t n) {
  if (err_) return {0, err_};
  base::IoResult got = body_.Read(p, n);
  read_ += static_cast<int64_t>(got.n);
  const bool atEnd = got.err == base::ErrEOF || (size_ > 0 && read_ >= size_);
  if (checked_ || !atEnd || (got.err && got.err != base::ErrEOF)) return got;
  checked_ = true;
  // Every byte of the body has been read from the source: a change found now is one that the
  // bytes read may hold, and a change after now is not in them.
  if (base::Error err = check_()) {
    err_ = err;
    return {0, err_};
  }
  return got;
}

}  // namespace migrator
