// Reads the head of one HTTP/1 request from a connection into a
// RequestHeader, parsing it where it lies in the input buffer and consuming
// exactly the request line and header block. One reader per connection; no
// shared state.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/base/error.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/request_header.h"

namespace tamber::pkg::protocol::http1::req {

// Bounds of a request head; past either, ReadHeader fails with
// ErrHeadTooLarge() (answered with 431 by the serve loop).
inline constexpr int64_t kMaxRequestHeadSize = 64 * 1024;
inline constexpr int64_t kMaxRequestLineSize = 16 * 1024;

// "error when reading request headers: EOF": the peer closed mid-head.
const base::Error& errEOFReadHeader();
// "request header fields too large": the head or one of its lines is past
// its bound.
const base::Error& ErrHeadTooLarge();

// Reads one request head with a peek window that grows until the head is
// complete or the reader fails. On failure the header is left empty
// (normalising switch kept) and nothing is consumed.
base::Error ReadHeader(RequestHeader& h, network::Reader& r);

// Parses a complete head from buf; the number of bytes it takes.
base::Result<int64_t> parse(RequestHeader& h, std::string_view buf);

}  // namespace tamber::pkg::protocol::http1::req
