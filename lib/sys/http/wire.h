// HTTP/1.1 framing the client does itself on a pooled plain-http connection that libcurl opened:
// the request head written byte for byte as libcurl writes it, and an incremental parser of the
// response with bounded sizes. The functions are pure; a ResponseParser belongs to one exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/http/header.h"

namespace sys::http::wire {

// The "Host" header value and the request target (path and query) libcurl sends for url, when
// url is one the client frames itself: "http://" with an authority of a plain host name or
// address (an IPv6 literal in brackets) and an optional port, no user information, and a path
// of visible ASCII with no fragment and no escape with upper-case hex digits. False for any
// other URL (https among them), which stays with libcurl. *target points into url.
// The host is kept as written (letter case, a trailing dot, brackets); ":port" follows unless
// the port is 80 or empty, written without leading zeros. Refused, since libcurl rewrites
// them: a name it reads as a number (127.1, 0x7f.0.0.1, 012.0.0.1) unless a canonical dotted
// quad, an IPv6 literal not in its shortest lower-case form or with a zone, a byte outside
// letters, digits, '-', '.' and '_' in a name, a port of 0 or past 65535.
bool RequestTarget(std::string_view url, std::string* host, std::string_view* target);

// Whether target (a path from its "/" with an optional "?query") is one libcurl sends exactly as
// written: visible ASCII, no fragment, no escape with upper-case hex digits, no empty query
// after "?". The check RequestTarget makes of a URL's path and query.
bool PlainTarget(std::string_view target);

// Appends to *out the head libcurl writes for a request with these parts: the request line,
// "Host", the header's lines in its order (one per value; the names the client writes itself,
// "Host", "Content-Length" and "Transfer-Encoding" in any letter case, skipped; an empty value
// as "Name:"; a value of blanks only left out, as libcurl leaves it out), "Content-Length"
// when content_length >= 0, and the empty line that ends the head.
void AppendRequestHead(std::string_view method, std::string_view target, std::string_view host,
                       const sys::http::Header& header, int64_t content_length, std::string* out);

// Bounds of what one response may make the parser hold or skip.
struct Limits {
  // One head line, chunk-size line or trailer line: its bytes before the LF (a CR included).
  size_t MaxLine = 100 * 1024;
  // All head lines of the response with their line ends, interim heads and trailers too.
  size_t MaxHead = 300 * 1024;
  int MaxInterim = 16;          // 1xx heads before the final one
};

// Reads one response off a connection, fed with what the socket gives. Tells the lines of the
// head to its sink as they complete and the body's bytes with the chunk framing removed; knows
// from the head how the body ends (no body, a length, chunks, or the connection's close) and
// whether the connection can carry another exchange afterwards.
class ResponseParser {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // A head line without its line end: the status line, then each header line as received
    // (continuation lines too), then an empty line; an interim (1xx) head comes the same way
    // before the final one. Trailer lines are not told.
    virtual void HeadLine(std::string_view line) = 0;
    // Bytes of the final response's body.
    virtual void BodyBytes(const char* p, size_t n) = 0;
  };

  // head_request: the request was a HEAD, so the answer has no body whatever its head says.
  explicit ResponseParser(bool head_request, Limits limits = {});

  // Parses up to n bytes at p, telling sink what they complete. Returns the bytes used: all of
  // them, unless the response ends within them (the rest belongs to no response of this
  // exchange). An error for a malformed or oversized response; the parser is then unusable.
  base::Result<size_t> Feed(const char* p, size_t n, Sink* sink);
  // The peer closed the connection: completes a body that runs to the close, an error
  // otherwise (the response is cut short).
  base::Error Closed();

  bool HeadDone() const;   // the final head is complete
  bool Done() const;       // the whole response is in
  // After Done: the connection may carry another exchange (HTTP/1.1 without "Connection:
  // close", or HTTP/1.0 with "Connection: keep-alive", and a body not ended by the close nor
  // framed by both Transfer-Encoding and Content-Length).
  bool KeepAlive() const;
  int Status() const;      // the final status once HeadDone, else the latest seen, else 0
  // Bytes the parser holds between Feed calls (the part of a line not yet ended); at most
  // Limits::MaxLine.
  size_t Held() const { return partial_.size(); }

 private:
  enum class State {
    kStatusLine,  // the status line of a head
    kHeaderLine,  // the header lines of a head, up to the empty line
    kLengthBody,  // a body of a known length
    kChunkSize,   // a chunk-size line
    kChunkData,   // the data of a chunk
    kChunkEnd,    // the line end after a chunk's data
    kTrailer,     // trailer lines after the last chunk, up to the empty line
    kCloseBody,   // a body that runs to the connection's close
    kDone,
    kFailed,
  };

  base::Error Step(const char* p, size_t n, size_t* i, Sink* sink);
  base::Error TakeLine(const char* p, size_t n, size_t* i, std::string_view* line, bool* whole);
  base::Error OnLine(std::string_view line, Sink* sink);
  base::Error OnStatusLine(std::string_view line, Sink* sink);
  base::Error OnHeaderLine(std::string_view line, Sink* sink);
  base::Error OnHeadEnd();
  base::Error OnChunkSizeLine(std::string_view line);
  base::Error OnChunkEnd(char c);
  base::Error CountHead(size_t raw_bytes);
  base::Error LineTooLong() const;
  void TellBody(const char* p, size_t n, Sink* sink);
  void Finish();

  bool head_request_;
  Limits limits_;
  State state_ = State::kStatusLine;
  base::Error err_;           // the error that made the parser unusable
  std::string partial_;       // the start of a line not yet ended, at most limits_.MaxLine
  size_t head_bytes_ = 0;     // bytes of head lines so far (interim heads and trailers too)
  uint64_t fed_ = 0;          // bytes fed so far
  int interim_ = 0;           // interim heads seen
  int status_ = 0;
  bool http10_ = false;       // the head's version is HTTP/1.0
  // What the current head's header lines say about framing and the connection.
  bool has_length_ = false;
  int64_t length_ = 0;
  bool has_coding_ = false;   // a Transfer-Encoding line
  bool chunked_ = false;      // the last transfer coding is "chunked"
  bool conn_close_ = false;
  bool conn_keep_alive_ = false;
  bool last_framing_ = false;  // the latest header line names a framing field
  bool has_field_ = false;     // a header line came after the status line
  bool head_done_ = false;     // the final head is complete
  bool keep_alive_ = false;
  bool cr_seen_ = false;       // kChunkEnd: the CR of the line end is in
  uint64_t left_ = 0;          // bytes left of a length body or a chunk
};

}  // namespace sys::http::wire
