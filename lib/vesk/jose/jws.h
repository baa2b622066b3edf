// Parsing of signed JOSE objects (JWS) without checking their signatures: the compact form
// (header.payload.signature) and the JSON forms (general with "signatures", flattened). The
// result holds each signature's header (algorithm and key id) and the payload. Safe from any
// thread; a parsed object is a plain value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/rtype/record.h"

namespace vesk::jose {

// Tokens longer than this are refused before any decoding.
inline constexpr size_t kMaxTokenSize = 1 << 20;

struct Header {
  std::string Algorithm;  // "alg"
  std::string KeyID;      // "kid"
};

struct JSONWebSignature {
  std::vector<Header> Signatures;  // one header per signature, in order
  std::string Payload;             // the decoded payload bytes
};

// Parses the text (white space removed first) as a compact or JSON-serialised JWS. Failures
// read "jose: ..." and name what is malformed.
base::Result<JSONWebSignature> ParseSigned(std::string_view text);

}  // namespace vesk::jose
