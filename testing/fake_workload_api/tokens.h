// Test helper: compact JWS tokens built from header and payload JSON texts, with a dummy
// signature (nothing here checks signatures). Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/time.h"
#include "lib/base64fast/base64fast.h"

namespace testing_util {

inline std::string B64URL(std::string_view s) {
  const auto& enc = base64fast::RawURLEncoding;
  std::string out(static_cast<size_t>(enc.EncodedLen(static_cast<int64_t>(s.size()))), '\0');
  enc.Encode(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()),
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  return out;
}

inline std::string MakeToken(std::string_view header, std::string_view payload) {
  return B64URL(header) + "." + B64URL(payload) + "." + B64URL("not-a-real-signature");
}

// An ES256 token with key id k1 for the subject and audience, expiring `expIn` seconds from
// now (negative: in the past).
inline std::string MakeSVID(std::string_view sub, std::string_view aud, int64_t expIn) {
  int64_t exp = base::Now().Unix() + expIn;
  return MakeToken(R"({"alg":"ES256","kid":"k1"})", std::string(R"({"sub":")") + std::string(sub) +
                                                        R"(","aud":")" + std::string(aud) +
                                                        R"(","exp":)" + std::to_string(exp) + "}");
}

}  // namespace testing_util
