/*
 * Implements buffering over a plain byte source and sink. On the read side, Next and Peek rely on
 * Fill to gather bytes in buf_, while ReadBinary and Skip break long runs into calls of Next. On
 * the write side, output collects in memory until Flush. Returned spans point into the buffers, so
 * a later call may invalidate them.
 */
#include "lib/cobble/thrift/bufio.h"

#include <algorithm>
#include <cstring>

namespace cobble::thrift {

base::Error IoBufReader::Fill(size_t n) {
  if (buf_.size() - pos_ >= n) return nullptr;
  if (pos_ > 0) {  // keep only what is not consumed
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  // Leftover bytes count as part of the request, so an end of input after them is unexpected
  // rather than clean.
  bool got_any = !buf_.empty();
  while (buf_.size() < n) {
    size_t old = buf_.size();
    // Grow by bounded steps: the buffer holds what arrived, not what was asked for.
    size_t want = std::max(chunk_, std::min(n - old, kFillStep));
    buf_.resize(old + want);
    base::IoResult r = r_->Read(buf_.data() + old, want);
    // Cuts off the part the source did not fill; otherwise those zeros would pass for input.
    buf_.resize(old + r.n);
    if (r.n > 0) got_any = true;
    // Checked before the error, so a read that delivers the last needed bytes together with EOF
    // still succeeds.
    if (buf_.size() >= n) break;
    if (r.err) {
      if (r.err == base::ErrEOF) return got_any ? base::ErrUnexpectedEOF : base::ErrEOF;
      return r.err;
    }
    // No bytes and no error would otherwise repeat forever.
    if (r.n == 0) return base::ErrNoProgress;
  }
  return nullptr;
}

base::Result<std::span<const uint8_t>> IoBufReader::Next(size_t n) {
  if (base::Error e = Fill(n)) return e;
  std::span<const uint8_t> out(buf_.data() + pos_, n);
  // Moves only after Fill succeeds, so a failed Next consumes nothing.
  pos_ += n;
  consumed_ += static_cast<int64_t>(n);
  return out;
}

base::Result<std::span<const uint8_t>> IoBufReader::Peek(size_t n) {
  if (base::Error e = Fill(n)) return e;
  return std::span<const uint8_t>(buf_.data() + pos_, n);
}

base::IoResult IoBufReader::ReadBinary(std::span<uint8_t> bs) {
  // Copies in steps so that a long run is never buffered whole besides bs itself.
  size_t done = 0;
  while (done < bs.size()) {
    size_t step = std::min(bs.size() - done, std::max(chunk_, kFillStep));
    base::Result<std::span<const uint8_t>> r = Next(step);
    if (!r.ok()) {
      bool partial = done > 0 && r.err() == base::ErrEOF;
      return {done, partial ? base::ErrUnexpectedEOF : r.err()};
    }
    std::memcpy(bs.data() + done, r->data(), step);
    done += step;
  }
  return {bs.size(), nullptr};
}

base::Error IoBufReader::Skip(size_t n) {
  // Discards in chunks so that a large skip does not buffer the whole run.
  while (n > 0) {
    // At least 1, since a chunk size of 0 would never reduce n.
    size_t step = std::min(n, std::max<size_t>(chunk_, 1));
    base::Result<std::span<const uint8_t>> r = Next(step);
    if (!r.ok()) return r.err();
    n -= step;
  }
  return nullptr;
}

base::Error IoBufWriter::Flush() {
  if (buf_.empty()) return nullptr;
  base::IoResult r = w_->Write(buf_.data(), buf_.size());
  if (r.err) return r.err;
  if (r.n != buf_.size()) return base::ErrShortWrite;
  buf_.clear();
  return nullptr;
}

base::Result<std::span<uint8_t>> IoBufWriter::Malloc(size_t n) {
  size_t old = buf_.size();
  // Growing may move the buffer, which is why an earlier span must be filled before this call.
  buf_.resize(old + n);
  // Counts reserved bytes at once, before they are filled or flushed; Flush does not reset the
  // total.
  written_ += static_cast<int64_t>(n);
  return std::span<uint8_t>(buf_.data() + old, n);
}

base::IoResult IoBufWriter::WriteBinary(std::span<const uint8_t> bs) {
  buf_.insert(buf_.end(), bs.begin(), bs.end());
  written_ += static_cast<int64_t>(bs.size());
  return {bs.size(), nullptr};
}

}  // namespace cobble::thrift
