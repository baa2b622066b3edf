// The declared Thrift types of record members (Tag), requiredness and field options, with
// their texts. Read-only tables; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cobble::defs {

enum Tag : uint8_t {
  T_bool = 2,
  T_i8 = 3,
  T_double = 4,
  T_i16 = 6,
  T_i32 = 8,
  T_i64 = 10,
  T_string = 11,
  T_struct = 12,
  T_map = 13,
  T_set = 14,
  T_list = 15,
  T_enum = 128,
  T_binary = 129,
  T_pointer = 130,
};

// The tag of the platform-sized signed integer (64-bit here).
inline constexpr Tag T_int = T_i64;

// The keywords accepted in a declaration for each tag; empty where none.
std::string_view keywordTab(Tag t);
// Whether t is one of the eleven Thrift wire types.
bool IsWireTag(Tag t);
// The name of a tag without its parameters ("i64", "binary"; "Type(Tag(%d))" for others).
std::string TagString(Tag t);

enum Requiredness : uint8_t {
  Default = 0,
  Required = 1,
  Optional = 2,
};
// "default", "required", "optional"; any other value is a fatal fault.
std::string RequirednessString(Requiredness r);

enum Options : uint8_t {
  NoCopy = 1,
};
// The set flags' names joined by "," inside braces ("{nocopy}", "{}").
std::string OptionsString(uint8_t opts);

}  // namespace cobble::defs
