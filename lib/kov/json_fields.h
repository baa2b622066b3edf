// Writing members of request bodies (empty values left out where a body asks so) and reading
// members of the store's JSON answers the way the platform decoder fills records:
// names matched exactly first and then without regard to case, absent or null members leave
// the field alone, a member of the wrong kind throws jsonFieldError (caught by the operation's
// decode step and turned into its error). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/kov/json_error.h"

namespace kov {

struct jsonFieldError {
  std::string what;
};

void jsonGet(const nlohmann::json& o, std::string_view key, std::string* out);
void jsonGet(const nlohmann::json& o, std::string_view key, int64_t* out);
void jsonGet(const nlohmann::json& o, std::string_view key, int* out);
void jsonGet(const nlohmann::json& o, std::string_view key, bool* out);
// A flag that may be absent (left alone when the member is absent or null).
void jsonGet(const nlohmann::json& o, std::string_view key, std::optional<bool>* out);
void jsonGet(const nlohmann::json& o, std::string_view key, double* out);
// An RFC 3339 time; unset when absent or null, and when empty unless emptyFails (the platform
// decoder's strict reading, which refuses an empty text).
void jsonGetTime(const nlohmann::json& o, std::string_view key, base::Time* out,
                 bool emptyFails = false);
void jsonGetTime(const nlohmann::json& o, std::string_view key, std::optional<base::Time>* out,
                 bool emptyFails = false);
// The array member, or null when absent or null.
const nlohmann::json* jsonArray(const nlohmann::json& o, std::string_view key);

// The list of texts under key (left alone when absent or null).
void jsonGetStrings(const nlohmann::json& o, std::string_view key, std::vector<std::string>* out);
// The object member under key, or null when absent or null; another kind fails the decode.
const nlohmann::json* jsonObject(const nlohmann::json& o, std::string_view key);

// Reads the list under key with readOne(entry, &element) for each entry (left alone when absent).
template <class T, class ReadOne>
void jsonGetList(const nlohmann::json& o, std::string_view key, std::vector<T>* out,
                 ReadOne readOne) {
  const nlohmann::json* a = jsonArray(o, key);
  if (a == nullptr) return;
  out->clear();
  for (const auto& e : *a) {
    T element;
    if (e.is_object()) {
      readOne(e, &element);
    } else if (!e.is_null()) {
      throw jsonFieldError{"json: cannot unmarshal into struct element of " + std::string(key)};
    }
    out->push_back(std::move(element));
  }
}

// ---- Writing request bodies ----

// Sets key to the text when it is not empty.
void putIfSet(nlohmann::ordered_json& doc, const char* key, const std::string& v);
// Sets key to the number when it is not zero.
void putIfSet(nlohmann::ordered_json& doc, const char* key, int64_t v);
// Sets key to true when the flag is set.
void putIfSet(nlohmann::ordered_json& doc, const char* key, bool v);
// Sets key to the list of texts when it is not empty.
void putIfSet(nlohmann::ordered_json& doc, const char* key, const std::vector<std::string>& v);
// A literal would pick the flag's form: pass a std::string.
void putIfSet(nlohmann::ordered_json& doc, const char* key, const char* v) = delete;

// Writes the list with writeOne(element) for each element under key when it is not empty.
template <class T, class WriteOne>
void putListIfSet(nlohmann::ordered_json& doc, const char* key, const std::vector<T>& list,
                  WriteOne writeOne) {
  if (list.empty()) return;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const T& e : list) a.push_back(writeOne(e));
  doc[key] = std::move(a);
}

// Writes the list under key always: null when absent, [] when empty.
template <class T, class WriteOne>
void putList(nlohmann::ordered_json& doc, const char* key,
             const std::optional<std::vector<T>>& list, WriteOne writeOne) {
  if (!list) {
    doc[key] = nullptr;
    return;
  }
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const T& e : *list) a.push_back(writeOne(e));
  doc[key] = std::move(a);
}
// The list of texts under key always: null when absent.
void putStrings(nlohmann::ordered_json& doc, const char* key,
                const std::optional<std::vector<std::string>>& list);

// Reads the list under key into an optional list (left absent when the member is absent or null).
template <class T, class ReadOne>
void jsonGetList(const nlohmann::json& o, std::string_view key,
                 std::optional<std::vector<T>>* out, ReadOne readOne) {
  if (jsonArray(o, key) == nullptr) return;
  out->emplace();
  jsonGetList(o, key, &**out, readOne);
}
void jsonGetStrings(const nlohmann::json& o, std::string_view key,
                    std::optional<std::vector<std::string>>* out);

// Runs read (returning an error), turning jsonFieldError and library exceptions into errors (in
// this client's words, jsonErrorText).
template <class Read>
base::Error jsonCatch(Read read) {
  try {
    return read();
  } catch (const jsonFieldError& e) {
    return base::New(e.what);
  } catch (const nlohmann::json::exception& e) {
    return base::New(jsonErrorText(e));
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
