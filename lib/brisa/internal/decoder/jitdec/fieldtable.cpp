#include "lib/brisa/internal/decoder/jitdec/fieldtable.h"

#include <map>

namespace brisa::internal::decoder::jitdec {

namespace {

// A name that stands in JSON text byte for byte: no quote, backslash or control byte.
bool literal(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c == '"' || c == '\\' || c < 0x20) return false;
  }
  return true;
}

}  // namespace

_FieldTable::_FieldTable(const std::vector<resolver::FieldMeta>& fields)
    : lookup_(optcaching::NewFieldLookup(fields)), inline_(fields.size()) {
  std::map<std::string, int> uses;
  for (const resolver::FieldMeta& f : fields) uses[f.Name]++;
  for (size_t i = 0; i < fields.size(); i++) {
    if (literal(fields[i].Name) && uses[fields[i].Name] == 1) inline_[i] = fields[i].Name;
  }
}

}  // namespace brisa::internal::decoder::jitdec
