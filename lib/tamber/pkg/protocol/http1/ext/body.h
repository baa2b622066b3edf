// HTTP/1 body framing: reading fixed-length, chunked and until-close bodies
// under a size limit, reading and skipping trailers, and writing bodies in
// chunks or with a fixed length. Pure functions over one connection's reader
// or writer; the caller serialises use of a connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/trailer.h"

namespace tamber::pkg::protocol::http1::ext {

// "cannot find crlf at the end of chunk".
const base::Error& errBrokenChunk();
// "body size exceeds the given limit" (matches the shared sentinel).
const base::Error& errBodyTooLarge();
// "chunked stream": a streamed chunked body is parsed by its stream.
const base::Error& errChunkedStream();

// The most body bytes read ahead for a streamed request.
inline constexpr int64_t maxContentLengthInStream = 8192;

// Reads a body of the given content length (>= 0 fixed, -1 chunked, -2 until
// the connection ends) into dst, emptied first. A limit <= 0 means none.
base::Error ReadBody(network::Reader& r, int64_t contentLength, int64_t maxBodySize,
                     std::string& dst);
// Reads ahead at most 8192 bytes of a body that will be streamed; see the
// streaming request reader for how its errors are taken.
base::Error ReadBodyWithStreaming(network::Reader& r, int64_t contentLength,
                                  int64_t maxBodySize, std::string& dst);

// Reads the trailer block behind a chunked body (whose last-chunk line is consumed) into t:
// its field lines through the first empty line, a line ending at LF or CR LF. The block is
// bounded like a head (ErrHeadTooLarge past kMaxHeadSize or a line past kMaxHeadLineSize)
// and, with a budget of zero or more, counts against the body limit: past budget bytes it
// fails with the body's "too large" error. A block trickling in is searched once.
base::Error ReadTrailer(Trailer& t, network::Reader& r, int64_t budget = -1);
// Skips the trailer block behind a chunked body; it ends where ReadTrailer's would.
base::Error SkipTrailer(network::Reader& r);
// Writes the trailer block (a lone CR LF when empty).
base::Error WriteTrailer(Trailer& t, network::Writer& w);

// Writes one chunk ("0\r\n" for empty data), flushing when asked.
base::Error WriteChunk(network::Writer& w, std::string_view b, bool flush);
// Copies the source as chunks, each flushed, then the last chunk. A failing
// source is logged and ends the body short but well formed.
base::Error WriteBodyChunked(network::Writer& w, base::Reader& r);
// Copies exactly size bytes of the source (all of it when size < 0).
base::Error WriteBodyFixedSize(network::Writer& w, base::Reader& r, int64_t size);
// The bytes left of a length-limiting reader, -1 for any other reader.
int64_t LimitedReaderSize(base::Reader& r);

// 0 for n <= 0, else the smallest power of two at or above n.
int64_t round2(int64_t n);

// Used by the body stream as well.
base::Error appendBodyFixedSize(network::Reader& r, std::string& dst, int64_t n);
base::Error readBodyIdentity(network::Reader& r, int64_t maxBodySize, std::string& dst);

}  // namespace tamber::pkg::protocol::http1::ext
