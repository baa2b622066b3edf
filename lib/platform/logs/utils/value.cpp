/*
 * Turns a Value into log text by switching on its kind and reading the member that kind fills.
 */
#include "lib/platform/logs/utils/value.h"

namespace platform::logs::utils {

std::string Value2Str(const Value& v) {
  switch (v.kind_) {
    case Value::Kind::Absent:
      return "";
    case Value::Kind::Int:
      return std::to_string(v.int_);
    case Value::Kind::Uint:
      return std::to_string(v.uint_);
    case Value::Kind::Bool:
      return v.uint_ != 0 ? "true" : "false";
    case Value::Kind::Float:
      // Three decimals, so 2.5 prints as 2.500; the value was already narrowed to float when
      // stored.
      return base::Sprintf("%.3f", static_cast<double>(v.float_));
    case Value::Kind::Text:
    case Value::Kind::Bytes:
    case Value::Kind::Error:
    case Value::Kind::Other:
      return v.text_;
  }
  return v.text_;
}

}  // namespace platform::logs::utils
