// The streamed request body: hands the body to the handler piece by piece,
// first the bytes already read ahead, then the rest from the connection,
// never past the declared length. One stream belongs to one request and is
// read by one task at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/base/io.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/trailer.h"

namespace tamber::pkg::protocol::http1::ext {

class bodyStream : public base::Reader {
 public:
  // End-of-input after the last byte; "unexpected EOF" when the connection
  // ends inside the body.
  base::IoResult Read(uint8_t* p, size_t n) override;

 private:
  friend std::shared_ptr<base::Reader> AcquireBodyStream(std::string_view, network::Reader&,
                                                         Trailer*, int64_t);
  friend base::Error ReleaseBodyStream(base::Reader* r);
  base::IoResult readChunked(uint8_t* p, size_t n);
  base::IoResult readFixed(uint8_t* p, size_t n);
  base::Error skipRest();
  void reset();

  bool hasPrefetched = false;
  std::string_view prefetchedBytes;  // the read-ahead, owned by the request's body buffer
  size_t prefetchedRead = 0;
  network::Reader* reader = nullptr;
  Trailer* trailer = nullptr;
  int64_t offset = 0;
  int64_t contentLength = 0;
  int64_t chunkLeft = 0;
  bool chunkEOF = false;
};

// A stream over the read-ahead bytes (which must outlive it) and the rest of
// the body on the connection.
std::shared_ptr<base::Reader> AcquireBodyStream(std::string_view prefetched, network::Reader& r,
                                                Trailer* t, int64_t contentLength);
// Skips what the handler did not read and clears the stream; other readers
// are left alone.
base::Error ReleaseBodyStream(base::Reader* r);

}  // namespace tamber::pkg::protocol::http1::ext
