// libFuzzer target of the HTTP/1 request reader: the input is what a client sent on one
// connection, read the way the serve loop reads it (request head, then its body: fixed-length,
// chunked with its trailer, or none) under the engine's default body limit, request after
// request until the input ends or a request is refused. Each input is read twice: with all of
// it buffered at once and the body read whole, and arriving a few bytes at a time with the body
// streamed. Any input must end in requests or an error, never a fault, an access outside the
// input or memory beyond the limits; every request read consumes input. The input's start is
// also judged as a transport does before a thread takes the request (how much of its head and
// body to wait for).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "lib/tamber/pkg/common/config/config.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/http1/ext/body_stream.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/http1/req/body_wait.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"
#include "lib/tamber/pkg/protocol/request.h"

namespace {

namespace network = tamber::pkg::network;
namespace http1 = tamber::pkg::protocol::http1;
using tamber::pkg::protocol::Request;

// A connection's input over the fuzzer's bytes themselves (exactly sized, so reads past them are
// caught). With a step, the bytes arrive that many at a time: a read that needs more than has
// arrived makes at least one more step arrive, as a peer sending in small pieces would; past the
// last byte every read ends in end-of-input.
class InputConn final : public network::Reader {
 public:
  InputConn(std::string_view in, size_t step) : in_(in), step_(step), arrived_(step == 0 ? in.size() : 0) {}

  int Len() override { return static_cast<int>(arrived_ - pos_); }
  base::Result<std::string_view> Peek(int n) override {
    if (n < 0 || !arrive(pos_ + static_cast<size_t>(n))) return base::ErrEOF;
    return in_.substr(pos_, static_cast<size_t>(n));
  }
  base::Result<std::string_view> ReadBinary(int n) override {
    auto p = Peek(n);
    if (p.ok()) pos_ += static_cast<size_t>(n);
    return p;
  }
  base::Result<uint8_t> ReadByte() override {
    if (!arrive(pos_ + 1)) return base::ErrEOF;
    return static_cast<uint8_t>(in_[pos_++]);
  }
  base::Error Release() override { return {}; }
  base::Error Skip(int n) override {
    if (n < 0 || !arrive(pos_ + static_cast<size_t>(n))) return base::ErrEOF;
    pos_ += static_cast<size_t>(n);
    return {};
  }
  size_t Consumed() const { return pos_; }

 private:
  // Whether the first end bytes can have arrived; makes them arrive.
  bool arrive(size_t end) {
    if (end > in_.size()) return false;
    if (end > arrived_) arrived_ = std::min(in_.size(), std::max(end, arrived_ + step_));
    return true;
  }

  std::string_view in_;
  size_t step_;
  size_t arrived_;
  size_t pos_ = 0;
};

// Reads a streamed body as a handler would, in small pieces; a few requests read only the first
// piece and leave the rest to be skipped when the stream is released.
void readStream(Request& req, bool all) {
  std::shared_ptr<base::Reader> s = req.BodyStream();
  uint8_t piece[7];
  for (int i = 0; i < 100000; i++) {
    base::IoResult res = s->Read(piece, sizeof(piece));
    if (res.err || !all) break;
  }
  (void)http1::ext::ReleaseBodyStream(s.get());
}

// The requests of one connection; stream chooses the streaming body reader.
void serve(std::string_view in, size_t step, bool stream, int64_t maxBodySize) {
  InputConn conn(in, step);
  for (int n = 0;; n++) {
    Request req;
    size_t before = conn.Consumed();
    if (http1::req::ReadHeader(req.Header, conn)) return;
    base::Error err =
        stream ? http1::req::ReadBodyStream(req, conn, maxBodySize, false, true)
               : http1::req::ReadLimitBody(req, conn, maxBodySize, false, true);
    if (!err && req.MayContinue()) {
      err = stream ? http1::req::ContinueReadBodyStream(req, conn, maxBodySize)
                   : http1::req::ContinueReadBody(req, conn, maxBodySize);
    }
    if (err) return;
    if (req.IsBodyStream()) {
      readStream(req, n % 2 == 0);
    } else {
      // The body is copied, so a view past the input is caught.
      std::string body(req.Body());
      if (body.size() > in.size()) std::abort();
    }
    if (conn.Consumed() <= before) std::abort();  // a request that took no input
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int64_t maxBodySize = tamber::pkg::common::config::NewOptions({})->MaxRequestBodySize;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // What a waiting transport looks at: at most a head's bound and one byte.
  constexpr size_t kWindow = http1::req::kMaxRequestHeadSize + 1;
  const http1::req::BodyWait wait{maxBodySize, 128 * 1024};
  const int64_t wants = http1::req::BufferedWants(in.substr(0, std::min(size, kWindow)), wait);
  if (wants != http1::req::kHeadPending &&
      (wants <= 0 || wants > static_cast<int64_t>(kWindow) + wait.most)) {
    std::abort();
  }
  serve(in, 0, false, maxBodySize);
  serve(in, 3, true, maxBodySize);
  return 0;
}
