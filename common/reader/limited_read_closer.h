// A reader with close that delivers at most a given number of bytes of its
// source and forgives a close error once all of them were read. One thread
// at a time, like the source.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/base/io.h"

namespace common::reader {

class LimitedReadCloser final : public base::ReadCloser {
 public:
  LimitedReadCloser(std::unique_ptr<base::ReadCloser> rc, int64_t limit)
      : rc_(std::move(rc)), N(limit) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  // Closes the source; its error is dropped when all `limit` bytes were read.
  base::Error Close() override;

 private:
  std::unique_ptr<base::ReadCloser> rc_;

 public:
  // The bytes it may still deliver.
  int64_t N;
};

// rc itself for a limit below 0, otherwise a LimitedReadCloser over it.
std::unique_ptr<base::ReadCloser> NewLimitedReadCloser(std::unique_ptr<base::ReadCloser> rc,
                                                       int64_t limit);

}  // namespace common::reader
