/*
 * Gathers the members of one JSON object in call order, then serializes them on request.
 */
#include "rellix_gen/support/secret_json.h"

#include "rellix_gen/support/support.h"

namespace rellix_gen::support {

void SecretJSON::Put(std::string_view key, const std::string& v) { doc_[std::string(key)] = v; }

void SecretJSON::Put(std::string_view key, const std::optional<std::string>& v) {
  if (v) doc_[std::string(key)] = *v;
}

void SecretJSON::Put(std::string_view key, const std::optional<std::vector<std::string>>& v,
                     bool omitEmpty) {
  if (omitEmpty && (!v || v->empty())) return;
  // An absent list reaches this line only when omitEmpty is false.
  doc_[std::string(key)] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

void SecretJSON::PutSecret(std::string_view key) {
  doc_[std::string(key)] = std::string(kSecretMask);
}

base::Result<std::string> SecretJSON::Text() const {
  // Indent -1 gives one compact line; the replace handler keeps dump from throwing on malformed
  // UTF-8.
  return doc_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace rellix_gen::support
