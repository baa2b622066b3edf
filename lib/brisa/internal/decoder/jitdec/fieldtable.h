// A record's key table for generated routines: the field lookup that the key helper asks, and
// the names the inline matcher compares in place (field number = position). Built once by the
// type compiler and read-only afterwards; any number of routines and threads may read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/brisa/internal/decoder/optcaching/fieldlookup.h"
#include "lib/brisa/internal/resolver/resolver.h"

namespace brisa::internal::decoder::jitdec {

class _FieldTable {
 public:
  explicit _FieldTable(const std::vector<resolver::FieldMeta>& fields);

  // The lookup of every key (escapes removed, case folded unless case-sensitive).
  const optcaching::FieldLookup* Lookup() const { return lookup_.get(); }
  // The field number of each name the text may hold as it is: no escape needed, not empty and
  // given to no other field; the other names read "" and are left to Lookup.
  const std::vector<std::string>& InlineNames() const { return inline_; }

 private:
  std::unique_ptr<optcaching::FieldLookup> lookup_;
  std::vector<std::string> inline_;
};

}  // namespace brisa::internal::decoder::jitdec
