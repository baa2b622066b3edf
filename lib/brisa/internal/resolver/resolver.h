// The struct field resolver: turns a record type into the ordered list of its JSON fields
// (key, path to the storage, tag options, type), with Go's embedding and dominance rules.
// ResolveStruct may be called from any thread; resolved lists are cached and never change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rtype/type.h"

namespace brisa::internal::resolver {

using FieldOpts = int64_t;
inline constexpr FieldOpts F_omitempty = 1;
inline constexpr FieldOpts F_stringize = 2;
inline constexpr FieldOpts F_omitzero = 4;

using OffsetType = int64_t;
inline constexpr OffsetType F_offset = 0;
inline constexpr OffsetType F_deref = 1;

// One step of a path. For an F_deref step, Type is the pointed-to type and PtrType the type
// of the pointer member that is followed (its operations allocate a missing target).
struct Offset {
  size_t Size = 0;
  OffsetType Kind = F_offset;
  const rtype::Type* Type = nullptr;
  const rtype::Type* PtrType = nullptr;
};

struct FieldMeta {
  std::string Name;
  std::vector<Offset> Path;
  FieldOpts Opts = 0;
  const rtype::Type* Type = nullptr;
  // The omit-zero test chosen from the IsZero hook of the type (or of a pointer's element);
  // empty when there is none.
  std::function<bool(const void* v)> IsZero;

  std::string String() const;
  void optimize();
};

// The fields of a record type in order. The same list is returned on every call.
const std::vector<FieldMeta>& ResolveStruct(const rtype::Type* t);

// Tag helpers (Go's parseTag, tagOptions.Contains, isValidTag).
struct ParsedTag {
  std::string name;
  std::string opts;
};
ParsedTag parseTag(std::string_view tag);
bool Contains(std::string_view opts, std::string_view name);
bool isValidTag(std::string_view name);

}  // namespace brisa::internal::resolver
