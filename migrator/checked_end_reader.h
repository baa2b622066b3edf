// A source body that is checked before its last bytes go on: the read that completes the stated
// length, or that reaches the end, first runs a check (has the source changed while it was
// read?), and when the check fails it hands out nothing more but the check's error, so that a
// write of the body is aborted rather than completed with bytes of no single version. One
// thread at a time, like the body it wraps.
#pragma once

#include <cstdint>
#include <functional>

#include "lib/base/error.h"
#include "lib/base/io.h"

namespace migrator {

class checkedEndReader final : public base::Reader {
 public:
  using Check = std::function<base::Error()>;
  // size: the length the body is expected to have; 0 or less checks at the end of the body only.
  checkedEndReader(base::Reader& body, int64_t size, Check check)
      : body_(body), size_(size), check_(std::move(check)) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  // The failed check's error (none while the check has not run or when it passed).
  const base::Error& error() const { return err_; }

 private:
  base::Reader& body_;
  const int64_t size_;
  Check check_;
  int64_t read_ = 0;
  bool checked_ = false;
  base::Error err_;
};

}  // namespace migrator
