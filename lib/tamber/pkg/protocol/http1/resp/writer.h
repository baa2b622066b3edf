// Puts a finished Response onto a connection's writer: the body framing
// (fixed length or chunked), the header block and the body; and the chunked
// body writer a handler installs to send a body in pieces. One task writes a
// connection at a time; nothing here locks.
#pragma once

#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/response.h"

namespace tamber::pkg::protocol::http1::resp {

// A fatal error raised while a body stream was written; its text is the
// inner error's.
class ErrBodyStreamWritePanic final : public base::ErrorObject {
 public:
  explicit ErrBodyStreamWritePanic(base::Error inner) : inner_(std::move(inner)) {}
  std::string Message() const override { return inner_.Message(); }
  std::vector<base::Error> Causes() const override { return {inner_}; }

 private:
  base::Error inner_;
};

// "chunked response is finished; no more data will be written."
const base::Error& errChunkedFinished();

// Writes the header block into space reserved in w and records its length.
base::Error WriteHeader(ResponseHeader& h, network::Writer& w);
// Writes the response; an in-memory body is passed by reference and nothing
// is flushed (the caller flushes).
base::Error Write(Response& r, network::Writer& w);

// Sends the header on the first Write, then one chunk per Write; Finalize
// writes the last chunk and the trailer and flushes.
class chunkedBodyWriter final : public network::ExtWriter {
 public:
  chunkedBodyWriter(Response* r, network::Writer* w) : r_(r), w_(w) {}
  base::Error Finalize() override;
  base::Error Flush() override;
  base::IoResult Write(std::string_view p) override;

 private:
  base::Error writeHeader();
  Response* r_;
  network::Writer* w_;
  base::Error err_;
  bool finalized_ = false;
  bool wroteHeader_ = false;
};

// A chunked writer bound to the response and the connection's writer, to be
// installed with HijackWriter; both must outlive it.
std::shared_ptr<network::ExtWriter> NewChunkedBodyWriter(Response* r, network::Writer* w);

}  // namespace tamber::pkg::protocol::http1::resp
