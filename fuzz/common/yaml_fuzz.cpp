// libFuzzer target: any text through the YAML reader and a decoder of key lists, as the unpack
// command reads them. Nothing may crash, read out of bounds, recurse past the stack or expand
// aliases into unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/yaml_decoder.h"

namespace {

struct Entry {
  std::string Key;
  int64_t Size = 0;
  bool Done = false;
};

void DecodeEntries(common::YamlDecoder& d, const YAML::Node& n, std::vector<Entry>* out) {
  d.List(n, "[]Entry", out, [&d](const YAML::Node& e, Entry* v) {
    d.Record(e, "Entry",
             {{"key", [&](const YAML::Node& x) { d.String(x, &v->Key); }},
              {"size", [&](const YAML::Node& x) { d.Int(x, &v->Size, "int64"); }},
              {"done", [&](const YAML::Node& x) { d.Bool(x, &v->Done); }}});
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = common::DecodeYaml<std::vector<Entry>>(text, DecodeEntries);
  (void)list;
  return 0;
}
