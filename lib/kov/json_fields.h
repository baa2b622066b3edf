// Reading members of the store's JSON answers the way the platform decoder fills records:
// names matched exactly first and then without regard to case, absent or null members leave
// the field alone, a member of the wrong kind throws jsonFieldError (caught by the operation's
// decode step and turned into its error). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace kov {

struct jsonFieldError {
  std::string what;
};

void jsonGet(const nlohmann::json& o, std::string_view key, std::string* out);
void jsonGet(const nlohmann::json& o, std::string_view key, int64_t* out);
void jsonGet(const nlohmann::json& o, std::string_view key, int* out);
void jsonGet(const nlohmann::json& o, std::string_view key, bool* out);
// An RFC 3339 time; unset when absent, null or empty.
void jsonGetTime(const nlohmann::json& o, std::string_view key, base::Time* out);
void jsonGetTime(const nlohmann::json& o, std::string_view key, std::optional<base::Time>* out);
// The array member, or null when absent or null.
const nlohmann::json* jsonArray(const nlohmann::json& o, std::string_view key);

// Runs read (returning an error), turning jsonFieldError and library exceptions into errors.
template <class Read>
base::Error jsonCatch(Read read) {
  try {
    return read();
  } catch (const jsonFieldError& e) {
    return base::New(e.what);
  } catch (const nlohmann::json::exception& e) {
    return base::New(e.what());
  }
}

// Runs decode on the document, turning jsonFieldError and library exceptions into errors.
template <class Decode>
base::Error jsonDecode(const nlohmann::json& doc, Decode decode) {
  if (!doc.is_object()) return base::New("json: cannot unmarshal the answer into a record");
  return jsonCatch([&]() -> base::Error {
    decode(doc);
    return {};
  });
}

}  // namespace kov
