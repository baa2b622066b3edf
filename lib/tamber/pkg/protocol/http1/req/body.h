// Reads the body of the request whose head ReadHeader has just parsed: the
// whole body into memory under a size limit, or a read-ahead with the rest
// handed to the handler as a stream. One connection, one task at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/base/error.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/request.h"

namespace tamber::pkg::protocol::http1::req {

// "non-GET request received".
const base::Error& errGetOnly();
// "body size exceeds the given limit" (matches the shared sentinel).
const base::Error& errBodyTooLarge();

// A limit <= 0 means none. A request that expects "100-continue" returns
// at once; the caller answers the continue and calls the continuation.
base::Error ReadLimitBody(Request& req, network::Reader& r, int64_t maxBodySize, bool getOnly,
                          bool preParseMultipartForm);
base::Error ReadBodyStream(Request& req, network::Reader& r, int64_t maxBodySize, bool getOnly,
                           bool preParseMultipartForm);
// The continuations; an absent pre-parse flag means on.
base::Error ContinueReadBody(Request& req, network::Reader& r, int64_t maxBodySize,
                             std::optional<bool> preParseMultipartForm = std::nullopt);
base::Error ContinueReadBodyStream(Request& req, network::Reader& r, int64_t maxBodySize,
                                   std::optional<bool> preParseMultipartForm = std::nullopt);

}  // namespace tamber::pkg::protocol::http1::req
