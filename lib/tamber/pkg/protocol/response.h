// Response: one HTTP response: its header, its body (a pooled buffer,
// caller-owned raw bytes, or a stream still to be read), the flags that
// decide how the body is written, the connection's addresses and an optional
// hijack writer that takes the body once the header is out. A Response
// belongs to one task at a time and is reset and reused; the body pool is
// shared and thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/tamber/internal/nocopy/nocopy.h"
#include "lib/tamber/pkg/common/bytebufferpool/bytebufferpool.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/response_header.h"

namespace tamber::pkg::protocol {

// A hijack writer that also takes a whole body at once.
class BodySetter {
 public:
  virtual ~BodySetter() = default;
  virtual void SetBody(std::string_view body) = 0;
};

// A body stream that can hand over its connection.
class Hijacker {
 public:
  virtual ~Hijacker() = default;
  virtual base::Result<std::shared_ptr<network::Conn>> Hijack() = 0;
};

class Response {
 public:
  Response();
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  ResponseHeader Header;
  // With a body stream, the HTTP/1 writer flushes the header before the body.
  bool ImmediateHeaderFlush = false;
  // The body is not written (HEAD requests).
  bool SkipBody = false;

  // ---- status and connection ----
  int64_t StatusCode() const { return Header.StatusCode(); }
  void SetStatusCode(int64_t code) { Header.SetStatusCode(code); }
  bool ConnectionClose() const { return Header.ConnectionClose(); }
  void SetConnectionClose() { Header.SetConnectionClose(true); }
  // SkipBody, or a status that carries no body (1xx, 204, 304).
  bool MustSkipBody() const { return SkipBody || Header.MustSkipContentLength(); }

  // ---- body ----
  // Raw bytes, else the buffer's content; never reads a stream.
  std::string_view BodyBytes() const;
  bool HasBodyBytes() const { return !BodyBytes().empty(); }
  // The body buffer, taken from the pool on first use; forgets raw bytes.
  common::bytebufferpool::ByteBuffer* BodyBuffer();
  // With a hijack writer the bytes go to its SetBody (when it has one) or
  // its Write; otherwise they replace the buffer's content.
  void SetBody(std::string_view body);
  // Replaces the buffer's content (the hijack writer is not consulted).
  void SetBodyString(std::string_view body);
  // Appends to the buffer, or writes to the hijack writer.
  void AppendBody(std::string_view p);
  void AppendBodyString(std::string_view s) { AppendBody(s); }
  // Keeps a view of the caller's bytes as the body (no copy).
  void SetBodyRaw(std::string_view body);
  // A sink whose writes append to the body.
  base::Writer& BodyWriter() { return w_; }
  // A stream is read to its end into the buffer and closed; then BodyBytes.
  base::Result<std::string_view> BodyE();
  std::string_view Body();
  // The body inflated; more than the gunzip cap fails with
  // errors::ErrBodyTooLarge.
  base::Result<std::string> BodyGunzip();
  base::Error BodyWriteTo(base::Writer& w);
  void ResetBody();
  void SetMaxKeepBodySize(int64_t n) { maxKeepBodySize_ = n; }
  // The largest size BodyGunzip inflates to (survives resets).
  void SetMaxGunzippedBodySize(int64_t n) { maxGunzippedBodySize_ = n; }

  // ---- body stream and hijacking ----
  // size: 0 or more Content-Length, -1 chunked, -2 until the connection closes.
  void SetBodyStream(std::shared_ptr<base::Reader> stream, int64_t size);
  void SetBodyStreamNoReset(std::shared_ptr<base::Reader> stream, int64_t size);
  void ConstructBodyStream(std::unique_ptr<common::bytebufferpool::ByteBuffer> body,
                           std::shared_ptr<base::Reader> stream);
  std::shared_ptr<base::Reader> BodyStream() const;
  bool IsBodyStream() const { return bodyStream_ != nullptr; }
  // Closes the stream (when it can be closed) and forgets it; without one, nothing to do.
  base::Error CloseBodyStream() { return bodyStream_ ? closeBodyStream() : base::Error(); }
  // Forgets the stream without closing it: whoever took it closes it.
  void DropBodyStream() { bodyStream_.reset(); }
  base::Result<std::shared_ptr<network::Conn>> Hijack();
  void HijackWriter(std::shared_ptr<network::ExtWriter> w) { hijackWriter_ = std::move(w); }
  network::ExtWriter* GetHijackWriter() const { return hijackWriter_.get(); }

  // ---- addresses, copies, resets ----
  std::shared_ptr<const network::Addr> RemoteAddr() const { return raddr_; }
  std::shared_ptr<const network::Addr> LocalAddr() const { return laddr_; }
  void ParseNetAddr(network::Conn& conn);
  void CopyToSkipBody(Response* dst);
  void CopyTo(Response* dst);
  void Reset();

 private:
  base::Error closeBodyStream();
  class responseBodyWriter final : public base::Writer {
   public:
    using base::Writer::Write;
    explicit responseBodyWriter(Response* r) : r_(r) {}
    base::IoResult Write(const uint8_t* p, size_t n) override {
      r_->AppendBody(std::string_view(reinterpret_cast<const char*>(p), n));
      return {n, {}};
    }

   private:
    Response* r_;
  };

  internal::nocopy::NoCopy noCopy_;
  std::shared_ptr<base::Reader> bodyStream_;
  responseBodyWriter w_;
  std::unique_ptr<common::bytebufferpool::ByteBuffer> body_;
  std::string_view bodyRaw_;
  bool hasBodyRaw_ = false;
  std::string ownedBodyRaw_;  // a raw body copied by CopyTo
  int64_t maxKeepBodySize_ = 0;
  int64_t maxGunzippedBodySize_;
  std::shared_ptr<const network::Addr> raddr_;
  std::shared_ptr<const network::Addr> laddr_;
  std::shared_ptr<network::ExtWriter> hijackWriter_;
};

}  // namespace tamber::pkg::protocol
