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

// The codec configuration of DecodeJSON.
const brisa::API& DecodeConfig();

template <class T>
base::Error DecodeJSON(std::string_view text, T* target) {
  return DecodeConfig().UnmarshalFromString(text, target);
}

template <class T>
base::Result<std::string> EncodeJSON(const T& v) {
  return brisa::ConfigStd().Marshal(v);
}

}  // namespace vesk::jose
