// The JSON form of the management records that hold secrets: their members in order under
// their JSON names, the way the codec writes them, with every secret written as kSecretMask.
// A SecretJSON belongs to one call of a record's MarshalJSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/result.h"

namespace rellix_gen::support {

class SecretJSON {
 public:
  // A required or default text.
  void Put(std::string_view key, const std::string& v);
  // An optional text ("omitempty"): left out when absent.
  void Put(std::string_view key, const std::optional<std::string>& v);
  // A list of texts: null when absent; with omitEmpty left out when absent or empty.
  void Put(std::string_view key, const std::optional<std::vector<std::string>>& v, bool omitEmpty);
  // A secret: the mask in place of its value.
  void PutSecret(std::string_view key);
  // The object's text; bytes that are not UTF-8 become U+FFFD.
  base::Result<std::string> Text() const;

 private:
  nlohmann::ordered_json doc_ = nlohmann::ordered_json::object();
};

}  // namespace rellix_gen::support
