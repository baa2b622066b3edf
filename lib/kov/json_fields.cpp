// Member readers for the store's JSON answers.
#include "lib/kov/json_fields.h"

#include <limits>

#include "lib/kov/builder.h"

namespace kov {

namespace {

const nlohmann::json* member(const nlohmann::json& o, std::string_view key) {
  const nlohmann::json* m = FindMember(o, key);
  if (m == nullptr || m->is_null()) return nullptr;
  return m;
}

// Builds texts such as "json: cannot unmarshal into int64 field Size". It never returns, so code
// after a kind check can rely on the member's type.
[[noreturn]] void wrongKind(std::string_view kind, std::string_view key) {
  throw jsonFieldError{"json: cannot unmarshal into " + std::string(kind) + " field " +
                       std::string(key)};
}

}  // namespace

void jsonGet(const nlohmann::json& o, std::string_view key, std::string* out) {
  const nlohmann::json* m = member(o, key);
  if (m == nullptr) return;
  if (!m->is_string()) wrongKind("string", key);
  *out = m->get<std::string>();
}

void jsonGet(const nlohmann::json& o, std::string_view key, int64_t* out) {
  const nlohmann::json* m = member(o, key);
  if (m == nullptr) return;
  if (!m->is_number_integer()) wrongKind("int64", key);
  // is_number_integer also holds for unsigned values, and one above the int64 maximum, such as
  // 9223372036854775808, would come out negative from the read below.
  if (m->is_number_unsigned() &&
      m->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    wrongKind("int64", key);
  }
  *out = m->get<int64_t>();
}

void jsonGet(const nlohmann::json& o, std::string_view key, int* out) {
  // Starting from *out keeps the field's value when the member is absent or null. 3000000000
  // passes the int64 read but exceeds 2147483647, so it is refused below as "int" and *out stays
  // unchanged.
  int64_t v = *out;
  jsonGet(o, key, &v);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    wrongKind("int", key);
  }
  *out = static_cast<int>(v);
}

void jsonGet(const nlohmann::json& o, std::string_view key, bool* out) {
  const nlohmann::json* m = member(o, key);
  if (m == nullptr) return;
  if (!m->is_boolean()) wrongKind("bool", key);
  *out = m->get<bool>();
}

void jsonGetTime(const nlohmann::json& o, std::string_view key, base::Time* out,
                 bool emptyFails) {
  // Absent or null must be settled before the read, since both would leave text empty and, with
  // emptyFails, reach the parser and throw.
  if (member(o, key) == nullptr) return;
  std::string text;
  jsonGet(o, key, &text);
  if (text.empty() && !emptyFails) return;
  auto t = base::Parse(base::RFC3339, text);
  if (!t.ok()) throw jsonFieldError{"parsing time of " + std::string(key) + ": " + t.err().Message()};
  *out = *t;
}

void jsonGetTime(const nlohmann::json& o, std::string_view key, std::optional<base::Time>* out,
                 bool emptyFails) {
  if (member(o, key) == nullptr) return;
  base::Time t;
  jsonGetTime(o, key, &t, emptyFails);
  *out = t;
}

const nlohmann::json* jsonArray(const nlohmann::json& o, std::string_view key) {
  const nlohmann::json* m = member(o, key);
  if (m == nullptr) return nullptr;
  if (!m->is_array()) wrongKind("slice", key);
  return m;
}

}  // namespace kov

namespace kov {

void jsonGetStrings(const nlohmann::json& o, std::string_view key, std::vector<std::string>* out) {
  const nlohmann::json* a = jsonArray(o, key);
  if (a == nullptr) return;
  out->clear();
  for (const auto& e : *a) {
    // A null entry becomes an empty text, so positions hold: ["a", null, "b"] gives three texts.
    // An entry of another kind throws with the texts before it already in *out.
    if (e.is_null()) {
      out->emplace_back();
      continue;
    }
    if (!e.is_string()) wrongKind("string", key);
    out->push_back(e.get<std::string>());
  }
}

const nlohmann::json* jsonObject(const nlohmann::json& o, std::string_view key) {
  const nlohmann::json* m = member(o, key);
  if (m == nullptr) return nullptr;
  if (!m->is_object()) wrongKind("struct", key);
  return m;
}

}  // namespace kov

namespace kov {

void putIfSet(nlohmann::ordered_json& doc, const char* key, const std::string& v) {
  if (!v.empty()) doc[key] = v;
}

// A plain int converts equally well to this form and to the bool one, which makes the call
// ambiguous: pass an int64_t.
void putIfSet(nlohmann::ordered_json& doc, const char* key, int64_t v) {
  if (v != 0) doc[key] = v;
}

void putIfSet(nlohmann::ordered_json& doc, const char* key, bool v) {
  if (v) doc[key] = true;
}

void putIfSet(nlohmann::ordered_json& doc, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) doc[key] = v;
}

void putStrings(nlohmann::ordered_json& doc, const char* key,
                const std::optional<std::vector<std::string>>& list) {
  // A present but empty list writes [], which stays distinct from null; putIfSet would leave the
  // key out for it.
  if (list) {
    doc[key] = *list;
  } else {
    doc[key] = nullptr;
  }
}

void jsonGetStrings(const nlohmann::json& o, std::string_view key,
                    std::optional<std::vector<std::string>>* out) {
  // This lookup also throws on a wrong kind before *out is touched. Past it, emplace makes the
  // list present, so [] ends as an empty list, not an absent one.
  if (jsonArray(o, key) == nullptr) return;
  out->emplace();
  jsonGetStrings(o, key, &**out);
}

void jsonGet(const nlohmann::json& o, std::string_view key, std::optional<bool>* out) {
  if (member(o, key) == nullptr) return;
  bool v = false;
  jsonGet(o, key, &v);
  *out = v;
}

void jsonGet(const nlohmann::json& o, std::string_view key, double* out) {
  const nlohmann::json* m = member(o, key);
  if (m == nullptr) return;
  // Integers count as numbers here, so 3 reads as 3.0.
  if (!m->is_number()) wrongKind("float64", key);
  *out = m->get<double>();
}

}  // namespace kov
