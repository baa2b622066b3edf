// Field resolution: the codec tags of a record type turned into its ordered field
// definitions, with exact error texts. Keeps no state; callers serialise it (the descriptor
// cache runs it under its mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cobble/defs/tag.h"
#include "lib/cobble/defs/type.h"
#include "lib/rtype/type.h"

namespace cobble::defs {

// One resolved member.
struct Field {
  size_t F = 0;     // byte offset in the record
  uint16_t ID = 0;  // Thrift field id
  std::unique_ptr<::cobble::defs::Type> Type;
  uint8_t Opts = 0;  // Options flags
  Requiredness Spec = ::cobble::defs::Default;
  // The member's value in the record's default instance (made with InitDefault), or null.
  const void* Default = nullptr;
  const rtype::Field* Member = nullptr;  // the member this field came from
};

// The item list of the member's codec tag: the cobble tag, else the thrift tag without its
// first item; nothing when the member has neither.
std::optional<std::vector<std::string>> lookupStructTag(std::string_view tag);

// The fields of record type vt sorted by id, or the first error.
base::Result<std::vector<Field>> DoResolveFields(const rtype::Type* vt);

}  // namespace cobble::defs
