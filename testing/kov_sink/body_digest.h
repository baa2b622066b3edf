// Reading request bodies in the sink: object and part bodies are streamed through CRC-64
// (and MD5 when the request carries Content-MD5) and dropped; small control bodies (the
// completion document, admin requests) are read whole up to a limit. Each call works on
// the one request it is given; the read buffer is per thread.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/app/context.h"

namespace testing_util::kov_sink {

struct BodyDigest {
  int64_t size = 0;
  uint64_t crc64 = 0;
  std::string md5_base64;  // set when asked for
  base::Error err;         // the body could not be read to its end
};

// Reads the request body to its end, hashing it.
BodyDigest DigestBody(tamber::pkg::app::RequestContext& c, bool want_md5);

// The whole body, or an error when it is longer than limit bytes or cannot be read.
base::Result<std::string> ReadSmallBody(tamber::pkg::app::RequestContext& c, size_t limit);

}  // namespace testing_util::kov_sink
