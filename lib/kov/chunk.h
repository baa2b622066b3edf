// The "kov-chunked" upload body with checksum trailers (kovChunkEncodingReader) and the reading
// side of ranged downloads that end in trailer lines (chunkReader, which checks the CRC-64
// trailer). Each reader belongs to one request or response and is read by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/io.h"
#include "lib/kov/body.h"
#include "lib/kov/crc.h"
#include "lib/kov/request.h"

namespace kov {

inline constexpr std::string_view crlfBytes = "\r\n";
inline constexpr std::string_view lastChunkBytes = "0\r\n";
inline constexpr int64_t crlBytesLength = 2;
inline constexpr int64_t lastChunkLength = 3;
inline constexpr std::string_view kCrcTrailerName = "x-kov-hash-crc64ecma";
inline constexpr std::string_view kRangeCrcTrailerName = "x-kov-hash-range-crc64ecma";

// Trailer name to its value source (not owned; the source outlives the encoder).
using trailerMap = std::map<std::string, const trailerValue*>;

// Trailer lines "name:value\r\n", built at the first read (after the body has been read).
class trailerReader final : public base::Reader {
 public:
  explicit trailerReader(trailerMap trailers);
  base::IoResult Read(uint8_t* p, size_t n) override;
  int64_t GetLength() const { return length; }

 private:
  std::optional<std::string> s;
  size_t off = 0;
  trailerMap trailerHeader;
  int64_t length = 0;
};

// Chunks of 65536 bytes of a body of unknown length, then the last chunk.
class kovBufferChunkReader final : public base::Reader {
 public:
  explicit kovBufferChunkReader(base::Reader* reader);
  base::IoResult Read(uint8_t* p, size_t n) override;

 private:
  base::Error newMultiReader();
  base::Reader* reader;
  int64_t chunkSize = 0x10000;
  std::string chunkSizeStr = "10000";
  std::string headerBuffer;
  std::string bodyBuffer;
  std::string_view current;  // the rest of the current chunk
  bool endChunkDone = false;
};

class kovChunkEncodingReader final : public base::Reader {
 public:
  kovChunkEncodingReader(int64_t contentLength, trailerMap trailers, base::Reader* body);
  base::IoResult Read(uint8_t* p, size_t n) override;
  int64_t getLength() const;
  // "content-encoding", "x-kov-content-sha256" and one "x-kov-trailer" per trailer, in order.
  std::vector<std::pair<std::string, std::string>> getHttpHeader() const;

 private:
  std::vector<std::unique_ptr<base::Reader>> parts;
  size_t index = 0;
  int64_t trailerLength;
  int64_t contentLength;
  trailerMap trailerHeader;
};

std::unique_ptr<kovChunkEncodingReader> newKovChunkEncodingReader(int64_t length,
                                                                  trailerMap trailers,
                                                                  base::Reader* body);

// The trailer lines of an answer the reader takes (the store sends one or two): more lines, or
// more bytes in all, make the encoding malformed.
inline constexpr size_t kMaxTrailerLines = 64;
inline constexpr size_t kMaxTrailerBytes = 16 << 10;

// The raw bytes of a ranged download of rawLength bytes, then CR LF, trailer lines and an empty
// line; the CRC-64 trailer is checked at the end. Owns and closes the response body.
class chunkReader final : public base::ReadCloser {
 public:
  chunkReader(std::unique_ptr<base::ReadCloser> src, int64_t rawLength);
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Error Close() override { return src->Close(); }
  const Header& Trailers() const { return trailerHeader; }

 private:
  base::Error readCRLF();
  base::Error ReadTrailersHeader();
  // One line ended by LF, without it, shorter than limit bytes with its LF; ErrUnexpectedEOF when
  // the body ends first.
  base::Result<std::string> readLine(size_t limit);
  // Bytes in buf past r, reading the source when none are left; ErrNoProgress when the source
  // answers neither bytes nor an error many times in a row.
  base::IoResult fill();

  std::unique_ptr<base::ReadCloser> src;
  std::vector<uint8_t> buf;  // 4096-byte read buffer over src
  size_t r = 0, w = 0;
  int64_t left;  // raw bytes not yet handed out
  std::unique_ptr<Hash64> crcChecker;
  Header trailerHeader;
  bool done = false;
  base::Error sticky;
};

std::unique_ptr<chunkReader> newChunkReader(std::unique_ptr<base::ReadCloser> body,
                                            int64_t rawLength);

}  // namespace kov
