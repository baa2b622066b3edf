// The response side of the client's own framing: an incremental HTTP/1.x response parser with
// bounded buffers. A parser belongs to one exchange (one thread at a time).
#include "lib/sys/http/wire.h"

#include <cstring>
#include <limits>

#include "lib/sys/http/ascii.h"

namespace sys::http::wire {
namespace {

constexpr int kMaxChunkDigits = 16;

base::Error Malformed(std::string_view what) {
  return base::New("malformed HTTP response: " + std::string(what));
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls f with each element of a comma-separated list, blanks trimmed, empty ones skipped.
template <class F>
void ForEachElement(std::string_view list, F f) {
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view element = TrimBlanks(list.substr(0, comma));
    if (!element.empty()) f(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// A decimal Content-Length element, a leading '+' allowed as libcurl allows it; false for
// anything else but digits or a value past int64.
bool ParseLength(std::string_view text, int64_t* out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// NUL and a CR that does not end the line have no place in a status line.
bool CleanLine(std::string_view line) {
  return line.find('\0') == std::string_view::npos && line.find('\r') == std::string_view::npos;
}

// A header line may hold anything but NUL (libcurl hands on a CR within a line, and the
// client's reader keeps it inside the value).
bool CleanHeaderLine(std::string_view line) { return line.find('\0') == std::string_view::npos; }

}  // namespace

ResponseParser::ResponseParser(bool head_request, Limits limits)
    : head_request_(head_request), limits_(limits) {}

bool ResponseParser::HeadDone() const { return head_done_; }

bool ResponseParser::Done() const { return state_ == State::kDone; }
bool ResponseParser::KeepAlive() const { return state_ == State::kDone && keep_alive_; }
int ResponseParser::Status() const { return status_; }

base::Result<size_t> ResponseParser::Feed(const char* p, size_t n, Sink* sink) {
  if (state_ == State::kFailed) return err_;
  size_t i = 0;
  while (i < n && state_ != State::kDone) {
    const size_t before = i;
    if (base::Error e = Step(p, n, &i, sink)) {
      state_ = State::kFailed;
      partial_.clear();
      partial_.shrink_to_fit();
      err_ = e;
      return e;
    }
    fed_ += i - before;
  }
  return i;
}

base::Error ResponseParser::Closed() {
  switch (state_) {
    case State::kDone:
      return {};
    case State::kFailed:
      return err_;
    case State::kCloseBody:
      keep_alive_ = false;
      state_ = State::kDone;
      return {};
    case State::kStatusLine:
      if (fed_ == 0) {
        err_ = base::New("http: connection closed before the response");
        break;
      }
      [[fallthrough]];
    case State::kHeaderLine:
      err_ = base::New("http: unexpected EOF in response head");
      break;
    case State::kLengthBody:
      err_ = base::New("http: unexpected EOF in response body");
      break;
    default:
      err_ = base::New("http: unexpected EOF in chunked response body");
      break;
  }
  state_ = State::kFailed;
  return err_;
}

// Consumes what the current state takes from p[*i, n).
base::Error ResponseParser::Step(const char* p, size_t n, size_t* i, Sink* sink) {
  switch (state_) {
    case State::kLengthBody:
    case State::kChunkData: {
      const size_t take = left_ < n - *i ? static_cast<size_t>(left_) : n - *i;
      TellBody(p + *i, take, sink);
      *i += take;
      left_ -= take;
      if (left_ == 0) {
        if (state_ == State::kLengthBody) {
          Finish();
        } else {
          state_ = State::kChunkEnd;
          cr_seen_ = false;
        }
      }
      return {};
    }
    case State::kChunkEnd:
      return OnChunkEnd(p[(*i)++]);
    case State::kCloseBody:
      TellBody(p + *i, n - *i, sink);
      *i = n;
      return {};
    default: {
      std::string_view line;
      bool whole = false;
      if (base::Error e = TakeLine(p, n, i, &line, &whole)) return e;
      if (!whole) return {};
      base::Error e = OnLine(line, sink);
      partial_.clear();
      return e;
    }
  }
}

// Takes the line starting at p[*i] (after the part held from earlier calls) up to its LF. When
// the LF is not within p, holds what there is and leaves *whole false. *line is the line
// without its LF and without a CR before it.
base::Error ResponseParser::TakeLine(const char* p, size_t n, size_t* i, std::string_view* line,
                                     bool* whole) {
  const char* start = p + *i;
  const size_t avail = n - *i;
  const void* lf = std::memchr(start, '\n', avail);
  const size_t len =
      lf == nullptr ? avail : static_cast<size_t>(static_cast<const char*>(lf) - start);
  if (partial_.size() + len > limits_.MaxLine) return LineTooLong();
  if (lf == nullptr) {
    partial_.append(start, len);
    *i = n;
    return {};
  }
  *i += len + 1;
  std::string_view raw(start, len);
  if (!partial_.empty()) {
    partial_.append(start, len);
    raw = partial_;
  }
  if (state_ != State::kChunkSize) {
    if (base::Error e = CountHead(raw.size() + 1)) return e;
  }
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  *line = raw;
  *whole = true;
  return {};
}

base::Error ResponseParser::CountHead(size_t raw_bytes) {
  head_bytes_ += raw_bytes;
  if (head_bytes_ <= limits_.MaxHead) return {};
  if (state_ == State::kTrailer) return base::New("http: response trailers too large");
  return base::New("http: response head too large");
}

base::Error ResponseParser::LineTooLong() const {
  switch (state_) {
    case State::kChunkSize:
      return Malformed("chunk size line too long");
    case State::kTrailer:
      return base::New("http: response trailer line too long");
    default:
      return base::New("http: response head line too long");
  }
}

base::Error ResponseParser::OnLine(std::string_view line, Sink* sink) {
  switch (state_) {
    case State::kStatusLine:
      return OnStatusLine(line, sink);
    case State::kHeaderLine:
      return OnHeaderLine(line, sink);
    case State::kChunkSize:
      return OnChunkSizeLine(line);
    default:  // kTrailer: trailer lines are counted and dropped
      if (line.empty()) Finish();
      return {};
  }
}

// "HTTP/1.x SP 3DIGIT [SP reason]".
base::Error ResponseParser::OnStatusLine(std::string_view line, Sink* sink) {
  const bool shape = line.size() >= 12 && line.starts_with("HTTP/1.") &&
                     (line[7] == '0' || line[7] == '1') && line[8] == ' ' && line[9] >= '1' &&
                     line[9] <= '9' && IsDigit(line[10]) && IsDigit(line[11]) &&
                     (line.size() == 12 || line[12] == ' ');
  if (!shape || !CleanLine(line)) return Malformed("bad status line");
  status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (status_ == 101) return base::New("http: unexpected 101 switching protocols");
  if (status_ < 200 && ++interim_ > limits_.MaxInterim) {
    return base::New("http: too many interim responses");
  }
  http10_ = line[7] == '0';
  has_length_ = has_coding_ = chunked_ = false;
  conn_close_ = conn_keep_alive_ = false;
  last_framing_ = has_field_ = false;
  length_ = 0;
  sink->HeadLine(line);
  state_ = State::kHeaderLine;
  return {};
}

base::Error ResponseParser::OnHeaderLine(std::string_view line, Sink* sink) {
  if (line.empty()) {
    sink->HeadLine(line);
    return OnHeadEnd();
  }
  if (!CleanHeaderLine(line)) return Malformed("bad byte in header line");
  if (line[0] == ' ' || line[0] == '\t') {
    // A folded line continues the previous field; one of the fields that frame the body must
    // not be folded (its value would differ between readers).
    if (!has_field_) return Malformed("continuation line without a header");
    if (last_framing_) return Malformed("folded framing header");
    sink->HeadLine(line);
    return {};
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Malformed("header line without a colon");
  has_field_ = true;
  // A field without a name frames nothing; libcurl hands it on, and so does the parser.
  const std::string_view name = TrimBlanks(line.substr(0, colon));
  if (name.empty()) {
    last_framing_ = false;
    sink->HeadLine(line);
    return {};
  }
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  last_framing_ = false;
  if (EqualFold(name, "Content-Length")) {
    last_framing_ = true;
    bool bad = false;
    ForEachElement(value, [&](std::string_view element) {
      int64_t v;
      if (!ParseLength(element, &v) || (has_length_ && v != length_)) {
        bad = true;
        return;
      }
      has_length_ = true;
      length_ = v;
    });
    if (bad || !has_length_) return Malformed("bad Content-Length");
  } else if (EqualFold(name, "Transfer-Encoding")) {
    last_framing_ = true;
    has_coding_ = true;
    ForEachElement(value,
                   [&](std::string_view coding) { chunked_ = EqualFold(coding, "chunked"); });
  } else if (EqualFold(name, "Connection")) {
    last_framing_ = true;
    ForEachElement(value, [&](std::string_view token) {
      if (EqualFold(token, "close")) conn_close_ = true;
      if (EqualFold(token, "keep-alive")) conn_keep_alive_ = true;
    });
  }
  sink->HeadLine(line);
  return {};
}

// The empty line after a head: an interim head starts over; a final one says how the body ends.
base::Error ResponseParser::OnHeadEnd() {
  if (status_ < 200) {
    state_ = State::kStatusLine;
    return {};
  }
  head_done_ = true;
  keep_alive_ = !conn_close_ && (!http10_ || conn_keep_alive_);
  if (head_request_ || status_ == 204 || status_ == 304) {
    Finish();
  } else if (has_coding_) {
    // A length beside a coding may be an attempt at response splitting: the coding frames this
    // body, and the connection carries nothing after it.
    if (has_length_) keep_alive_ = false;
    if (chunked_) {
      state_ = State::kChunkSize;
    } else {
      keep_alive_ = false;
      state_ = State::kCloseBody;
    }
  } else if (has_length_) {
    left_ = static_cast<uint64_t>(length_);
    state_ = State::kLengthBody;
    if (left_ == 0) Finish();
  } else {
    keep_alive_ = false;
    state_ = State::kCloseBody;
  }
  return {};
}

// "hex-size [BWS ; extensions]"; the extensions are ignored.
base::Error ResponseParser::OnChunkSizeLine(std::string_view line) {
  uint64_t size = 0;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    const int digit = HexValue(line[i]);
    if (digit < 0) break;
    if (i == kMaxChunkDigits) return Malformed("chunk size too large");
    size = size * 16 + static_cast<uint64_t>(digit);
  }
  if (i == 0) return Malformed("bad chunk size");
  if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Malformed("chunk size too large");
  }
  const std::string_view rest = TrimBlanks(line.substr(i));
  if (!rest.empty() && rest[0] != ';') return Malformed("bad chunk size");
  if (size == 0) {
    state_ = State::kTrailer;
  } else {
    left_ = size;
    state_ = State::kChunkData;
  }
  return {};
}

// The CRLF (or bare LF) after a chunk's data, one byte at a time.
base::Error ResponseParser::OnChunkEnd(char c) {
  if (c == '\r' && !cr_seen_) {
    cr_seen_ = true;
    return {};
  }
  if (c != '\n') return Malformed("missing CRLF after chunk data");
  state_ = State::kChunkSize;
  return {};
}

void ResponseParser::TellBody(const char* p, size_t n, Sink* sink) {
  if (n > 0) sink->BodyBytes(p, n);
}

void ResponseParser::Finish() {
  state_ = State::kDone;
  partial_.clear();
}

}  // namespace sys::http::wire
