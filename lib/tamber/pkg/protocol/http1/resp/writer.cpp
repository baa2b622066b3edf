/*
 * Turns a Response into bytes queued on a network::Writer. Write picks the route: a body stream
 * goes out with a fixed length if one can be found and chunked otherwise, while a body in memory
 * joins its header or follows it. chunkedBodyWriter takes pieces instead and keeps its state
 * between calls. The content length is settled before the header is built, because the header text
 * depends on it.
 */
#include "lib/tamber/pkg/protocol/http1/resp/writer.h"

#include <algorithm>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/tamber/pkg/protocol/http1/ext/body.h"

namespace tamber::pkg::protocol::http1::resp {

const base::Error& errChunkedFinished() {
  static const base::Error e(
      base::New("chunked response is finished; no more data will be written."));
  return e;
}

base::Error WriteHeader(ResponseHeader& h, network::Writer& w) {
  std::string_view header = h.Header();
  auto m = w.Malloc(static_cast<int>(header.size()));
  if (!m.ok()) return m.err();
  std::copy(header.begin(), header.end(), m.value().begin());
  h.SetHeaderLength(static_cast<int64_t>(header.size()));
  return {};
}

namespace {

// The largest body written together with its header (writers copy bodies this small anyway).
constexpr size_t kJoinedBodyMax = 2048;

base::Error writeBodyStreamSteps(Response& r, network::Writer& w, bool sendBody) {
  base::Error err;
  std::shared_ptr<base::Reader> stream = r.BodyStream();
  int64_t contentLength = r.Header.ContentLength();
  // A negative length gives no size, so the stream is asked for its own limit: a reader capped at
  // 10 bytes yields 10 and goes out with Content-Length: 10.
  if (contentLength < 0) {
    int64_t size = ext::LimitedReaderSize(*stream);
    if (size >= 0) {
      contentLength = size;
      r.Header.SetContentLength(contentLength);
    }
  }
  if (contentLength >= 0) {
    err = WriteHeader(r.Header, w);
    if (!err && sendBody) {
      if (r.ImmediateHeaderFlush) err = w.Flush();
      if (!err) err = ext::WriteBodyFixedSize(w, *stream, contentLength);
    }
  } else {
    // Other negative values, such as -2, become -1 here, which makes the header announce chunked
    // encoding.
    r.Header.SetContentLength(-1);
    err = WriteHeader(r.Header, w);
    if (!err && sendBody) {
      if (r.ImmediateHeaderFlush) err = w.Flush();
      if (!err) err = ext::WriteBodyChunked(w, *stream);
      if (!err) err = ext::WriteTrailer(*r.Header.Trailer(), w);
    }
  }
  return err;
}

base::Error writeBodyStream(Response& r, network::Writer& w, bool sendBody) {
  base::Error err;
  try {
    err = writeBodyStreamSteps(r, w, sendBody);
  } catch (const base::Panic& p) {
    // The stream is left open: it is in an unknown state.
    return base::MakeError<ErrBodyStreamWritePanic>(
        base::Errorf("panic while writing body stream: %+v", p.Value()));
  }
  // Runs after a failed write too; the write error then takes precedence over the close error.
  base::Error closeErr = r.CloseBodyStream();
  return err ? err : closeErr;
}

}  // namespace

base::Error Write(Response& r, network::Writer& w) {
  bool sendBody = !r.MustSkipBody();
  if (r.IsBodyStream()) return writeBodyStream(r, w, sendBody);
  std::string_view body = r.BodyBytes();
  // A skipped body of hello still announces Content-Length: 5, while a skipped empty body leaves
  // the length as it was.
  if (sendBody || !body.empty()) r.Header.SetContentLength(static_cast<int64_t>(body.size()));
  if (sendBody && !body.empty() && body.size() <= kJoinedBodyMax) {
    // A small body goes out with the header in one write: the same bytes, one call less. A
    // simple head is written straight into the writer's buffer, without a copy made first.
    trustedHeadBlock head;
    if (r.Header.SimpleHead(&head)) {
      const size_t headSize = head.Size();
      auto m = w.Malloc(static_cast<int>(headSize + body.size()));
      if (!m.ok()) return m.err();
      // The body starts where head.Write stopped, so headSize must equal the bytes it writes or
      // the copy would miss the end of the reserved block.
      char* end = head.Write(m.value().data());
      std::memcpy(end, body.data(), body.size());
      r.Header.SetHeaderLength(static_cast<int64_t>(headSize));
      return {};
    }
    std::string_view all = r.Header.HeaderWithBody(body);
    if (base::Error err = w.WriteBinary(all).err) return err;
    r.Header.SetHeaderLength(static_cast<int64_t>(all.size() - body.size()));
    return {};
  }
  std::string_view header = r.Header.Header();
  if (base::Error err = w.WriteBinary(header).err) return err;
  r.Header.SetHeaderLength(static_cast<int64_t>(header.size()));
  if (sendBody && !body.empty()) return w.WriteBinary(body).err;
  return {};
}

base::Error chunkedBodyWriter::writeHeader() {
  if (wroteHeader_) return {};
  // Set before the attempt, so a failed header is not tried again; Write keeps the error for later
  // calls.
  wroteHeader_ = true;
  r_->Header.SetContentLength(-1);
  return WriteHeader(r_->Header, *w_);
}

base::IoResult chunkedBodyWriter::Write(std::string_view p) {
  if (finalized_) return {0, errChunkedFinished()};
  if (err_) return {0, err_};
  if (base::Error err = writeHeader()) {
    err_ = err;
    return {0, err};
  }
  if (base::Error err = ext::WriteChunk(*w_, p, false)) {
    err_ = err;
    return {0, err};
  }
  // Counts payload only: hello returns 5 though its chunk takes 10 bytes.
  return {p.size(), {}};
}

// Passes straight through without writing the header, so a call before the first Write does not
// send it.
base::Error chunkedBodyWriter::Flush() { return w_->Flush(); }

base::Error chunkedBodyWriter::Finalize() {
  if (!finalized_ && !err_) {
    // The empty Write yields the zero-length chunk, and the header too if nothing was written
    // before. It must run before finalized_ is set, or Write would refuse it.
    if (base::Error err = Write({}).err) return err;
    finalized_ = true;
    err_ = w_->WriteBinary(r_->Header.Trailer()->Header()).err;
    if (!err_) err_ = w_->Flush();
  }
  return err_;
}

std::shared_ptr<network::ExtWriter> NewChunkedBodyWriter(Response* r, network::Writer* w) {
  return std::make_shared<chunkedBodyWriter>(r, w);
}

}  // namespace tamber::pkg::protocol::http1::resp
