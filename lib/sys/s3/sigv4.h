// Signature version 4 for S3 requests: the canonical request, the string to sign, the derived
// key and the Authorization header, computed from the URL and headers exactly as they are sent.
// Pure functions over their arguments, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/sys/http/header.h"

namespace sys::s3 {

// Static credentials. The secret and the token never appear in an error or log text.
struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;  // empty: none
};

// SHA-256 of the empty payload, hex.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Sha256Hex(std::string_view data);

// The pieces of one signature, for tests and diagnostics.
struct Signature {
  std::string CanonicalRequest;
  std::string StringToSign;
  std::string SignedHeaders;  // "host;x-amz-content-sha256;x-amz-date"
  std::string Authorization;
};

// Signs a request for service (normally "s3") in region at time when. url is the full URL as it
// goes on the wire: its path and query are already percent-encoded and are used unchanged (S3
// paths are not normalised). header gets X-Amz-Date, X-Amz-Content-Sha256 = payloadHash,
// X-Amz-Security-Token (with a session token) and Authorization; every other header in it except
// Authorization, User-Agent, Expect and X-Amzn-Trace-Id is signed, together with the host of
// the URL (without a default port). Fails only for a URL without scheme or host.
base::Error SignV4(const Credentials& creds, std::string_view region, std::string_view service,
                   const base::Time& when, std::string_view method, std::string_view url,
                   std::string_view payloadHash, sys::http::Header* header,
                   Signature* details = nullptr);

}  // namespace sys::s3
