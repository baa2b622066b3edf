// gzip helpers of the framework (RFC 1952 members, DEFLATE levels -2 to 9):
// whole-block compression on the stackless workers, inflating with an
// optional size cap, and pooled gzip readers and writers per level. Any
// thread may call; a reader or writer has one user at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/tamber/pkg/common/stackless/writer.h"

namespace tamber::pkg::common::compress {

inline constexpr int CompressHuffmanOnly = -2;
inline constexpr int CompressDefaultLevel = -1;
inline constexpr int CompressNoCompression = 0;
inline constexpr int CompressBestSpeed = 1;
inline constexpr int CompressBestCompression = 9;
inline constexpr int CompressDefaultCompression = 6;

// The pool index of a level: level + 2 for -2..9, that of level 6 otherwise.
int normalizeCompressLevel(int level);

// Errors of the gzip reader.
extern const base::Error ErrGzipHeader;    // "gzip: invalid header"
extern const base::Error ErrGzipChecksum;  // "gzip: invalid checksum"

// A gzip compressor writing into a sink.
class GzipWriter final : public stackless::Writer {
 public:
  using stackless::Writer::Write;
  // Levels outside -2..9 compress like level 6.
  GzipWriter(base::Writer& w, int level);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  base::IoResult Write(const uint8_t* p, size_t n) override;
  // Pushes the data written so far to the sink (a sync flush).
  base::Error Flush() override;
  // Writes the final block and the trailer; later writes fail.
  base::Error Close() override;
  // Starts a new member on w, keeping the level.
  void Reset(base::Writer& w) override;

 private:
  base::Error Deflate(int flush);

  struct State;
  std::unique_ptr<State> s_;
};

// A gzip decompressor over a source; reads every member of a multi-member
// stream.
class GzipReader final : public base::ReadCloser {
 public:
  GzipReader();
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Points the reader at r and reads the gzip header (ErrEOF for empty
  // input, ErrGzipHeader for bytes that are no gzip member).
  base::Error Reset(base::Reader& r);
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Error Close() override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A pooled gzip reader reset onto r; a header error gives no reader.
base::Result<std::unique_ptr<GzipReader>> AcquireGzipReader(base::Reader& r);
// Closes the reader and pools it.
void ReleaseGzipReader(std::unique_ptr<GzipReader> zr);

// A pooled stackless gzip writer of the level, reset onto w.
std::unique_ptr<stackless::Writer> AcquireStacklessGzipWriter(base::Writer& w, int level);
// Closes it (completing the member) and pools it by level.
void ReleaseStacklessGzipWriter(std::unique_ptr<stackless::Writer> sw, int level);

// Writes the gzip form of p to w (on the stackless workers for in-memory
// sinks; the public high-load error when they are saturated).
base::IoResult WriteGzipLevel(base::Writer& w, std::string_view p, int level);
// Appends the complete gzip member of src to dst (dst unchanged under high
// load, with the error).
base::Error AppendGzipBytesLevel(std::string& dst, std::string_view src, int level);

// No cap on the inflated size.
inline constexpr int64_t kNoLimit = -1;

// Inflates p into w and returns the inflated byte count. With a limit of 0
// or more, inflated data beyond it fails with errors::ErrBodyTooLarge.
base::IoResult WriteGunzip(base::Writer& w, std::string_view p, int64_t limit = kNoLimit);
// Inflates src and appends the result to dst; dst keeps what was inflated
// before an error.
base::Error AppendGunzipBytes(std::string& dst, std::string_view src, int64_t limit = kNoLimit);

// Reads at most limit bytes from r; more input fails with
// errors::ErrBodyTooLarge instead of ending quietly.
class CapReader final : public base::Reader {
 public:
  CapReader(base::Reader& r, int64_t limit) : r_(&r), left_(limit) {}
  base::IoResult Read(uint8_t* p, size_t n) override;

 private:
  base::Reader* r_;
  int64_t left_;
};

}  // namespace tamber::pkg::common::compress
