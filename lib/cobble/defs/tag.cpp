/*
 * Stateless switches turn tags, requiredness and option bits into text or a yes/no answer. The
 * type parser looks a declared word up in keywordTab and quotes the same entry in mismatch errors,
 * while Type::String uses TagString for tags without parameters.
 */
#include "lib/cobble/defs/tag.h"

#include "lib/base/panic.h"

namespace cobble::defs {

std::string_view keywordTab(Tag t) {
  switch (t) {
    case T_bool: return "bool";
    // Two spellings share one entry: the parser searches this text for the token, so both "i8" and
    // "byte" are found.
    case T_i8: return "i8 byte";
    case T_double: return "double";
    case T_i16: return "i16";
    case T_i32: return "i32";
    case T_i64: return "i64";
    case T_string: return "string";
    case T_struct: return "struct";
    case T_map: return "map";
    case T_binary: return "binary";
    default: return "";
  }
}

bool IsWireTag(Tag t) {
  switch (t) {
    case T_bool: case T_i8: case T_double: case T_i16: case T_i32: case T_i64:
    case T_string: case T_struct: case T_map: case T_set: case T_list:
      return true;
    default:
      return false;
  }
}

std::string TagString(Tag t) {
  switch (t) {
    case T_bool: return "bool";
    case T_i8: return "i8";
    case T_double: return "double";
    case T_i16: return "i16";
    case T_i32: return "i32";
    case T_i64: return "i64";
    case T_string: return "string";
    case T_struct: return "struct";
    case T_map: return "map";
    case T_set: return "set";
    case T_list: return "list";
    case T_enum: return "enum";
    case T_binary: return "binary";
    case T_pointer: return "*";
    default: return "Type(Tag(" + std::to_string(static_cast<int>(t)) + "))";
  }
}

std::string RequirednessString(Requiredness r) {
  switch (r) {
    case Default: return "default";
    case Required: return "required";
    case Optional: return "optional";
  }
  base::ThrowPanic(std::string("unreachable"));
}

std::string OptionsString(uint8_t opts) {
  std::string names;
  // Bits without a name here are dropped, so 3 prints "{nocopy}" and 2 prints "{}".
  if (opts & NoCopy) names += "nocopy";
  return "{" + names + "}";
}

}  // namespace cobble::defs
