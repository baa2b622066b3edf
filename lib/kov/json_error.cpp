// The platform JSON library's exceptions turned into this client's texts.
#include "lib/kov/json_error.h"

#include "lib/base/fmt.h"

namespace kov {
namespace {

// The library's exception ids by family (parse_error 1xx, type_error 3xx, out_of_range 4xx).
constexpr int kInvalidUtf8 = 316;
constexpr int kNumberOverflow = 406;

std::string at(const char* what, size_t position) {
  if (position == 0) return what;
  return base::Sprintf("%s at byte %d", what, position);
}

}  // namespace

std::string jsonFault(const nlohmann::json::exception& e, size_t position) {
  if (const auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
    if (pe->byte != 0) position = pe->byte;
  }
  switch (e.id) {
    case kInvalidUtf8:
      return "text that is not valid UTF-8";
    case kNumberOverflow:
      return at("number out of range in JSON", position);
    default:
      break;
  }
  if (e.id >= 100 && e.id < 200) return at("malformed JSON", position);
  if (e.id >= 300 && e.id < 400) return "JSON value of an unexpected kind";
  if (e.id >= 400 && e.id < 500) return at("JSON value out of range", position);
  return "unreadable JSON";
}

std::string jsonErrorText(const nlohmann::json::exception& e, size_t position) {
  return "kov: " + jsonFault(e, position);
}

}  // namespace kov
