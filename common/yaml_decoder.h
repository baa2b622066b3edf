// Reading YAML into records the way the platform's YAML reader does: scalars resolved to the
// short tags "!!str", "!!int", ..., keys a record does not know ignored, and every value that
// does not fit its field noted, so that one error lists them all ("yaml: unmarshal errors:").
// A YamlDecoder belongs to one decode on one thread.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace common {

// The YAML type of a node as the short tag "!!str", "!!int", "!!map", ...
std::string ShortTag(const YAML::Node& n);

class YamlDecoder {
 public:
  const std::vector<std::string>& errors() const { return errors_; }

  // Null leaves the field alone; any other node that does not fit is noted.
  void String(const YAML::Node& n, std::string* out);
  void Int(const YAML::Node& n, int64_t* out, std::string_view type);
  void Bool(const YAML::Node& n, bool* out);

  using Fields = std::vector<std::pair<std::string_view, std::function<void(const YAML::Node&)>>>;

  // Decodes a mapping by key; false (with an error noted) when n is no mapping.
  bool Record(const YAML::Node& n, std::string_view type, const Fields& fields);

  // A sequence, each element through decode; false (with an error noted) when n is none. Null
  // gives an empty list.
  template <class T, class DecodeFn>
  bool List(const YAML::Node& n, std::string_view type, std::vector<T>* out, DecodeFn decode) {
    out->clear();
    if (n.IsNull()) return true;
    if (!n.IsSequence()) {
      Mismatch(n, type);
      return false;
    }
    for (const YAML::Node& e : n) {
      T v{};
      decode(e, &v);
      out->push_back(std::move(v));
    }
    return true;
  }

  // An optional section: absent for null, else a decoded record.
  template <class T, class DecodeFn>
  void Section(const YAML::Node& n, std::optional<T>* out, DecodeFn decode) {
    if (n.IsNull()) {
      out->reset();
      return;
    }
    T v{};
    if (decode(n, &v)) *out = std::move(v);
  }

  // Notes that n does not fit a value of the named type ("line 3: cannot unmarshal !!str
  // `abc` into int").
  void Mismatch(const YAML::Node& n, std::string_view type);

 private:
  std::vector<std::string> errors_;
};

// Parses YAML text ("yaml: line %d: ..." on a syntax error or a nesting deeper than the parser
// allows). A document whose aliases make it stand for far more than its own size (16 times,
// and 1 MiB) is refused, so that no decoder walks an alias bomb.
base::Result<YAML::Node> LoadYaml(std::string_view text);

// Decodes text into a new T with decode(decoder, root, &value); an empty document gives T{}.
// The noted mismatches become one error.
template <class T, class DecodeFn>
base::Result<T> DecodeYaml(std::string_view text, DecodeFn decode) {
  base::Result<YAML::Node> root = LoadYaml(text);
  if (!root.ok()) return root.err();
  T value{};
  if (!root->IsDefined() || root->IsNull()) return value;
  YamlDecoder d;
  try {
    decode(d, *root, &value);
  } catch (const YAML::Exception& e) {
    return base::New(std::string("yaml: ") + e.msg);
  }
  if (!d.errors().empty()) {
    std::string msg = "yaml: unmarshal errors:";
    for (const std::string& e : d.errors()) msg += "\n  " + e;
    return base::New(msg);
  }
  return value;
}

}  // namespace common
