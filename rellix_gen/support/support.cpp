// Text-form, copy and database-value helpers of the generated records.
#include "rellix_gen/support/support.h"

#include <cstdio>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace rellix_gen::support {

// The output is zeroed before the type is looked at, so null and every failing path leave 0
// behind.
base::Error ScanNullInt64(const DbValue& value, int64_t* out) {
  *out = 0;
  if (std::holds_alternative<std::monostate>(value)) return nullptr;
  if (const int64_t* n = std::get_if<int64_t>(&value)) {
    *out = *n;
    return nullptr;
  }
  // Texts and bytes share one parse below; kind only names the source type in the error messages.
  std::string text;
  std::string kind;
  if (const std::string* s = std::get_if<std::string>(&value)) {
    text = *s;
    kind = "string";
  } else if (const std::vector<uint8_t>* b = std::get_if<std::vector<uint8_t>>(&value)) {
    text.assign(b->begin(), b->end());
    kind = "[]uint8";
  } else {
    // Null, integer, text and bytes are already handled, so of the variant's alternatives just
    // double and bool can arrive here.
    kind = std::holds_alternative<double>(value) ? "float64" : "bool";
    return base::New("unsupported Scan, storing driver.Value type " + kind + " into type *int64");
  }
  base::Result<int64_t> n = base::ParseInt(text, 10, 64);
  if (!n.ok()) {
    return base::New(base::Sprintf("converting driver.Value type %s (%q) to a int64: %s", kind, text,
                                   n.err().Message()));
  }
  *out = *n;
  return nullptr;
}

base::Error TypeNotMatched(std::string_view src, std::string_view dst) {
  return base::New(std::string(src) + "'s type not matched " + std::string(dst));
}

void AppendAddress(std::string& s, const void* p) {
  // The longest 64-bit address takes 19 characters: the 0x prefix, 16 digits and the terminating
  // zero.
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  s += buf;
}

void AppendBytes(std::string& s, const std::vector<uint8_t>& b) {
  s += '[';
  for (size_t i = 0; i < b.size(); i++) {
    // The space goes before every element but the first, so an empty vector gives [].
    if (i) s += ' ';
    s += std::to_string(b[i]);
  }
  s += ']';
}

}  // namespace rellix_gen::support
