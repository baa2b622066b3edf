// The header-line scanner and the helpers of head reading that requests and
// trailers share: the header-block finder, the comma-list test, the peek
// helpers and the head error builders. Plain values and pure functions; a
// scanner belongs to one task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::protocol::http1::ext {

// "need more data": the head is not complete in the scanned bytes.
const base::Error& errNeedMore();
// "invalid header name": a line ends before its colon.
const base::Error& errInvalidName();

// Scans header lines from B. Key and Value are views into B, or into the
// scanner's own storage when the key was normalised or the value folded;
// they stay valid until the next Next. HLen counts the bytes consumed as
// received, so the caller can skip exactly the block.
struct HeaderScanner {
  std::string_view B;
  std::string_view Key;
  std::string_view Value;
  base::Error Err;
  int64_t HLen = 0;
  bool DisableNormalizing = false;

  // One header line: true with Key and Value set; false at the end of the
  // block (Err empty) or on an error (Err set).
  bool Next();
  // Whether the Key of the last line is a non-empty token.
  bool KeyIsToken() const { return keyToken_; }

 private:
  int64_t nextColon = -1;
  int64_t nextNewLine = -1;
  bool initialized = false;
  bool keyToken_ = false;
  void setKey(std::string_view raw);

  std::string keyBuf_;
  std::string valueBuf_;
};

// Comma-separated elements of a header value, spaces around them removed.
struct HeaderValueScanner {
  std::string_view B;
  std::string_view Value;
  bool next();
};

// True when one element of the comma list s equals value, ASCII case
// ignored.
bool HasHeaderValue(std::string_view s, std::string_view value);

struct RawHeaders {
  std::string_view block;  // the header block through its empty line
  int64_t len = 0;
  base::Error err;         // errNeedMore when the block is not complete
};
// Finds the header block at the start of buf; appends it to *dst when found
// and dst is not null (an incomplete block empties *dst).
RawHeaders ReadRawHeaders(std::string* dst, std::string_view buf);

// How far the search for the end of a header block (a request head or a trailer) got in the
// input buffered so far, so that a block trickling in is searched once, not once per piece.
// A line ends at LF (a CR before it is not part of the line); the block ends with its first
// empty line, or, with leadingEmptyLines, its first empty line after a non-empty one.
class BlockEndScan {
 public:
  explicit BlockEndScan(bool leadingEmptyLines) : sawLine_(!leadingEmptyLines) {}
  // Searches b (the same start as every earlier b, and no shorter) from where the last call
  // stopped; true once the empty line that ends the block lies in b.
  bool ended(std::string_view b);
  // Once ended: the length of the block through its empty line.
  size_t end() const { return lineStart_; }
  // The longest line of b seen so far, the unterminated tail included.
  size_t longestLine(std::string_view b) const;

 private:
  size_t pos_ = 0;
  size_t lineStart_ = 0;
  size_t longest_ = 0;
  bool sawLine_;
  bool end_ = false;
};

// Bounds of a head (a request head or a trailer) and of each of its lines; past either, the
// reader fails with ErrHeadTooLarge() (answered with 431 by the serve loop).
inline constexpr int64_t kMaxHeadSize = 64 * 1024;
inline constexpr int64_t kMaxHeadLineSize = 16 * 1024;

// "request header fields too large": a head or one of its lines is past its bound.
const base::Error& ErrHeadTooLarge();

// Whether s is a token of RFC 9110 (one or more of the letters, digits and "!#$%&'*+-.^_`|~"),
// as header names and methods must be.
bool IsToken(std::string_view s);

// The length of the longest line of b, the unterminated tail included.
size_t LongestLine(std::string_view b);

// The bytes the reader has buffered, at most limit of them (a parser looks no further than
// its limit, however deep a pipeline is); a failing peek is a broken invariant and throws
// base::Panic.
std::string_view MustPeekBuffered(network::Reader& r, int64_t limit);
// Skips n bytes that a peek has already shown; throws base::Panic on failure.
void MustDiscard(network::Reader& r, int n);

// The error a failed head reports (see the reader): a parse error as a
// public head error, need-more when the peek succeeded, end-of-input when
// only line ends were left, else the peek error as a head error.
base::Error HeaderError(std::string_view typ, base::Error peekErr, base::Error parseErr,
                        std::string_view buf);
// At most 40 bytes quoted whole, else the first and last 20 quoted around
// "...".
std::string BufferSnippet(std::string_view b);

}  // namespace tamber::pkg::protocol::http1::ext
