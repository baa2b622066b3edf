// The JSON forms of the identity records: decoding that matches keys exactly (letter case
// included) and ignores unknown keys, and the standard encoding (HTML characters, U+2028/9 and
// invalid UTF-8 escaped, map keys sorted). Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/brisa/brisa.h"

namespace vesk::jose {

// The codec configuration of DecodeJSON: keys matched exactly, unknown keys ignored.
const brisa::API& DecodeConfig();

// An error whose text holds no part of the decoded text (the claim types' own failures).
class TokenTextSafe : public base::ErrorObject {
 public:
  explicit TokenTextSafe(std::string message, base::Error cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  std::vector<base::Error> Causes() const override;

 private:
  std::string message_;
  base::Error cause_;
};

// The error of decoding a token's contents, without any of the text: offsets and types only,
// so that no part of a token reaches a log line through it.
base::Error tokenJSONError(const base::Error& err);

// Decodes text that comes out of a token (keys matched exactly, unknown keys ignored); its
// errors are those of tokenJSONError.
template <class T>
base::Error DecodeJSON(std::string_view text, T* target) {
  base::Error e = DecodeConfig().UnmarshalFromString(text, target);
  return e ? tokenJSONError(e) : nullptr;
}

template <class T>
base::Result<std::string> EncodeJSON(const T& v) {
  return brisa::ConfigStd().Marshal(v);
}

}  // namespace vesk::jose
