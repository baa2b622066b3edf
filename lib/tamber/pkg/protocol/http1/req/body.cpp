#include "lib/tamber/pkg/protocol/http1/req/body.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#include "lib/tamber/internal/multipart/multipart.h"
#include "lib/tamber/pkg/common/bytebufferpool/bytebufferpool.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/protocol/http1/ext/body.h"
#include "lib/tamber/pkg/protocol/http1/ext/body_stream.h"

namespace tamber::pkg::protocol::http1::req {

namespace errors = common::errors;

const base::Error& errGetOnly() {
  static const base::Error e(errors::NewPublic("non-GET request received"));
  return e;
}

const base::Error& errBodyTooLarge() {
  static const base::Error e(
      errors::New(errors::ErrBodyTooLarge, errors::ErrorTypePublic, std::string("http1/req")));
  return e;
}

namespace {

// The most of a form's (or a large body's) bytes the connection keeps after they were taken.
constexpr int64_t kReleaseEvery = 1 << 20;

// The body length past which a body read whole is copied out of the connection as it comes.
// A shorter one stays a view into the connection's buffer: a read across its pieces copies it
// once at most, into buffers the connection reuses, where a buffer of its own per request
// would be an allocation of its size each time, which the allocator keeps for the thread that
// made it (200 bodies of 3 MiB at once held 560-800 MiB after, against 220-240 as views). Past
// this length an allocation is memory of its own, given back as it is freed.
constexpr int64_t kCopiedPast = 32 << 20;

// The connection as a plain byte source for the multipart parser, and for a large body copied
// into its request. The bytes it took (and the copies a read across the connection's buffers
// makes) are handed back as it goes: a form or body buffered whole, or arriving faster than it
// is taken, is not held twice.
class connReader final : public base::Reader {
 public:
  explicit connReader(network::Reader& r) : r_(r) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    return take(n, [p](std::string_view b) { std::memcpy(p, b.data(), b.size()); });
  }
  // Appends the next n bytes to dst, a piece of at most kAppendPiece at a time (a read across
  // the connection's buffers copies no more than that); the connection's failure (its end
  // included) as a read of them all at once reports it.
  base::Error AppendTo(std::string& dst, int64_t n) {
    while (n > 0) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(n, kAppendPiece));
      base::IoResult res = take(want, [&dst](std::string_view b) { dst.append(b); });
      n -= static_cast<int64_t>(res.n);
      if (res.err) return res.err;
    }
    return {};
  }

 private:
  static constexpr int64_t kAppendPiece = 64 << 10;

  // Up to n of the bytes the connection holds (waiting for one when it holds none), given to
  // copy and then skipped.
  template <class Copy>
  base::IoResult take(size_t n, Copy copy) {
    if (n == 0) return {};
    int buffered = r_.Len();
    if (buffered == 0) {
      if (auto w = r_.Peek(1); !w.ok()) return {0, w.err()};
      buffered = r_.Len();
    }
    const size_t count = std::min(n, static_cast<size_t>(buffered));
    auto peek = r_.Peek(static_cast<int>(count));
    if (!peek.ok()) return {0, peek.err()};
    copy(peek.value().substr(0, count));
    (void)r_.Skip(static_cast<int>(count));
    taken_ += static_cast<int64_t>(count);
    if (taken_ >= kReleaseEvery) {
      taken_ = 0;
      if (base::Error err = r_.Release()) return {count, err};
    }
    return {count, {}};
  }

  network::Reader& r_;
  int64_t taken_ = 0;
};

// The multipart step shared by both readers; handled is false when the body
// is no multipart form to pre-parse. A form longer than maxBodySize (when
// above zero) is refused before any of it is read or spooled.
base::Error preParseMultipart(Request& req, network::Reader& r, int64_t contentLength,
                              int64_t maxBodySize, bool* handled) {
  req.SetMultipartFormBoundary(req.Header.MultipartFormBoundary());
  *handled = false;
  if (req.MultipartFormBoundary().empty() || !req.Header.PeekContentEncoding().empty()) return {};
  *handled = true;
  if (maxBodySize > 0 && contentLength > maxBodySize) return errBodyTooLarge();
  connReader cr(r);
  base::Error err = ParseMultipartForm(cr, &req, contentLength, kMaxInMemoryFormFileSize);
  if (!err) return {};
  req.Reset();
  // A form that does not parse is the sender's fault; one that cannot be kept is ours.
  if (base::Is(err, ::tamber::internal::multipart::ErrSpool)) return err;
  return base::Error(errors::New(err, errors::ErrorTypePublic));
}

// Asks the system to back b's reserved room with large pages where it can. A buffer this long
// is memory mapped for it alone, fresh for each body: in small pages, the first write to each
// of them is a fault of its own (10,240 for 40 MiB), which made a body copied out of the
// connection cost twice what a view of the connection's buffer did.
void adviseLargePages(std::string& b) {
  constexpr uintptr_t kLargePage = 2 << 20;
  const auto begin = reinterpret_cast<uintptr_t>(b.data());
  const uintptr_t from = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (begin + b.capacity()) & ~(kLargePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A body of known length longer than kCopiedPast, copied into a buffer of its own (sized once
// for it) as the connection hands it over, the connection's buffer handed back as it goes, and
// owned by the request until it is done: held in the connection's buffer and then once more
// where a read across its pieces puts it, as a shorter body is, a large body would cost twice
// its size.
base::Error readLargeBody(Request& req, network::Reader& r, int64_t contentLength) {
  std::string b;
  b.reserve(static_cast<size_t>(contentLength));
  adviseLargePages(b);
  connReader cr(r);
  if (base::Error err = cr.AppendTo(b, contentLength)) return err;
  req.SetBodyOwned(std::move(b));
  return {};
}

void noBody(Request& req) {
  if (!req.Header.IgnoreBody()) req.Header.SetContentLength(0);
}

}  // namespace

base::Error ReadLimitBody(Request& req, network::Reader& r, int64_t maxBodySize, bool getOnly,
                          bool preParseMultipartForm) {
  if (getOnly && !req.Header.IsGet()) return errGetOnly();
  if (req.MayContinue()) return {};
  return ContinueReadBody(req, r, maxBodySize, preParseMultipartForm);
}

base::Error ReadBodyStream(Request& req, network::Reader& r, int64_t maxBodySize, bool getOnly,
                           bool preParseMultipartForm) {
  if (getOnly && !req.Header.IsGet()) return errGetOnly();
  if (req.MayContinue()) return {};
  return ContinueReadBodyStream(req, r, maxBodySize, preParseMultipartForm);
}

base::Error ContinueReadBody(Request& req, network::Reader& r, int64_t maxBodySize,
                             std::optional<bool> preParseMultipartForm) {
  int64_t contentLength = req.Header.ContentLength();
  if (contentLength > 0) {
    if (maxBodySize > 0 && contentLength > maxBodySize) return errBodyTooLarge();
    if (preParseMultipartForm.value_or(true)) {
      bool handled = false;
      base::Error err = preParseMultipart(req, r, contentLength, maxBodySize, &handled);
      if (handled) return err;
    }
    // The reader's windows are int-sized; a larger body cannot be held whole.
    if (contentLength > std::numeric_limits<int>::max()) return errBodyTooLarge();
    if (contentLength > kCopiedPast) return readLargeBody(req, r, contentLength);
    auto body = r.Peek(static_cast<int>(contentLength));
    if (!body.ok()) return body.err();
    // A view into the connection's buffer, valid until the reader is released.
    std::string_view view = body.value();
    (void)r.Skip(static_cast<int>(contentLength));
    req.SetBodyRaw(view);
    return {};
  }
  if (contentLength == -2) {
    noBody(req);
    return {};
  }
  auto* buf = req.BodyBuffer();
  buf->Reset();
  if (base::Error err = ext::ReadBody(r, contentLength, maxBodySize, buf->B)) {
    req.Reset();
    return err;
  }
  if (contentLength == -1) {
    // The trailer counts against the body limit.
    const int64_t budget =
        maxBodySize > 0 ? std::max<int64_t>(maxBodySize - static_cast<int64_t>(buf->Len()), 0) : -1;
    base::Error err = ext::ReadTrailer(*req.Header.Trailer(), r, budget);
    if (err && err != base::ErrEOF) return err;
  }
  req.Header.SetContentLength(static_cast<int64_t>(buf->Len()));
  return {};
}

base::Error ContinueReadBodyStream(Request& req, network::Reader& r, int64_t maxBodySize,
                                   std::optional<bool> preParseMultipartForm) {
  int64_t contentLength = req.Header.ContentLength();
  if (contentLength > 0 && preParseMultipartForm.value_or(true)) {
    bool handled = false;
    base::Error err = preParseMultipart(req, r, contentLength, maxBodySize, &handled);
    if (handled) return err;
  }
  if (contentLength == -2) {
    noBody(req);
    return {};
  }
  auto buf = std::make_unique<common::bytebufferpool::ByteBuffer>();
  base::Error err = ext::ReadBodyWithStreaming(r, contentLength, maxBodySize, buf->B);
  if (err) {
    if (base::Is(err, errors::ErrBodyTooLarge)) {
      req.Header.SetContentLength(contentLength);
    } else if (!(contentLength == -1 && err == ext::errChunkedStream())) {
      req.Reset();
      return err;
    }
  }
  std::string_view prefetched = buf->Bytes();
  auto stream = ext::AcquireBodyStream(prefetched, r, req.Header.Trailer(), contentLength);
  req.ConstructBodyStream(std::move(buf), std::move(stream));
  return {};
}

}  // namespace tamber::pkg::protocol::http1::req
