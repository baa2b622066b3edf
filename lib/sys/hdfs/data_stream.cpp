/*
 * Repeats the virtual ReadSome until the requested count is complete, into the caller's memory or
 * into a growing vector. An end before the first byte passes through as ErrEOF, a later one
 * becomes ErrUnexpectedEOF.
 */
#include "lib/sys/hdfs/data_stream.h"

#include <algorithm>

#include "lib/base/io.h"

namespace sys::hdfs {

namespace {

// The most ReadGrowing adds to its buffer before the bytes that fill it have come.
constexpr size_t kGrowStep = 16 * 1024;

}  // namespace

base::Error DataStream::ReadFull(uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    base::Error err = ReadSome(p + done, n - done, &got);
    if (err == base::ErrEOF && done > 0) return base::ErrUnexpectedEOF;
    if (err) return err;
    done += got;
  }
  return nullptr;
}

base::Error DataStream::ReadGrowing(size_t n, std::vector<uint8_t>* out) {
  out->clear();
  while (out->size() < n) {
    const size_t at = out->size();
    // When each read fills its room, the size goes 16, 32, 64 KiB, so the buffer at most doubles
    // past the first step.
    const size_t want = std::min(n - at, std::max(kGrowStep, at));
    out->resize(at + want);
    size_t got = 0;
    base::Error err = ReadSome(out->data() + at, want, &got);
    // Cuts the unfilled tail, so after a failure out holds just the bytes that came.
    out->resize(at + got);
    if (err == base::ErrEOF && at + got > 0) return base::ErrUnexpectedEOF;
    if (err) return err;
  }
  return nullptr;
}

}  // namespace sys::hdfs
