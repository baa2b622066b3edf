// Test helpers over the JSONTestSuite corpus that the build exports (BRISA_CORPUS_DIR): the
// cases one by one, and the comparison of an untyped value with nlohmann-json's tree of the
// same text. For tests only; plain functions.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lib/rtype/any.h"

namespace brisa::internal::testing {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Calls visit(name, text) for every y_, n_ and i_ case of dir; false when dir is missing.
template <class Visit>
bool ForEachCase(const std::filesystem::path& dir, Visit&& visit) {
  if (!std::filesystem::exists(dir)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[1] != '_') continue;
    visit(name, ReadFile(entry.path()));
  }
  return true;
}

// Whether only blanks (space, tab, line feed, carriage return) follow position pos of text.
inline bool OnlyBlanksFrom(const std::string& text, size_t pos) {
  for (size_t i = pos; i < text.size(); i++) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Whether a (maps, lists, texts, doubles, booleans, nil) is the tree j.
inline bool SameTree(const rtype::Any& a, const nlohmann::json& j) {
  using AnyMap = std::map<std::string, rtype::Any>;
  using AnySlice = std::vector<rtype::Any>;
  switch (j.type()) {
    case nlohmann::json::value_t::null: return a.IsNil();
    case nlohmann::json::value_t::boolean: return a.As<bool>() && *a.As<bool>() == j.get<bool>();
    case nlohmann::json::value_t::string:
      return a.As<std::string>() && *a.As<std::string>() == j.get<std::string>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return a.As<double>() && *a.As<double>() == j.get<double>();
    case nlohmann::json::value_t::array: {
      const AnySlice* s = a.As<AnySlice>();
      if (!s || s->size() != j.size()) return false;
      for (size_t i = 0; i < s->size(); i++) {
        if (!SameTree((*s)[i], j[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      const AnyMap* m = a.As<AnyMap>();
      if (!m || m->size() != j.size()) return false;
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto f = m->find(it.key());
        if (f == m->end() || !SameTree(f->second, it.value())) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace brisa::internal::testing
