// The type grammar of codec tags: ParseType reads a declaration such as "map<i64:list<i64>>"
// against the member's run-time type and returns the parsed Type, or a TypeError or
// SyntaxError with its exact text. Pure functions; safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cobble/defs/tag.h"
#include "lib/rtype/type.h"

namespace cobble::defs {

// The parsed declaration of one value.
struct Type {
  ::cobble::defs::Tag T = static_cast<::cobble::defs::Tag>(0);
  std::unique_ptr<Type> K;  // map key
  std::unique_ptr<Type> V;  // map value, set/list element, pointer target
  const rtype::Type* S = nullptr;  // the member type described (the pointer type for T_pointer)

  // The wire type: enum gives i32, binary string, a pointer its target's.
  ::cobble::defs::Tag Tag() const;
  bool IsEnum() const;
  bool IsKeyType() const;
  bool IsValueType() const;
  bool IsSimpleType() const;
  std::string String() const;
};

// "TypeError(%s): %s" with the type's printed form and the note.
class TypeError : public base::ErrorObject {
 public:
  TypeError(std::string note, const rtype::Type* type) : Note(std::move(note)), Type(type) {}
  std::string Message() const override;
  std::string Note;
  const rtype::Type* Type;
};

// "Syntax error at position %d: %s"; Src is not printed.
class SyntaxError : public base::ErrorObject {
 public:
  SyntaxError(int pos, std::string src, std::string reason)
      : Pos(pos), Src(std::move(src)), Reason(std::move(reason)) {}
  std::string Message() const override;
  int Pos;
  std::string Src;
  std::string Reason;
};

base::Error EType(const rtype::Type* vt, std::string note);
base::Error ESyntax(int pos, std::string_view src, std::string reason);
base::Error ESetList(int pos, std::string_view src, const rtype::Type* et);
base::Error EUseOther(const rtype::Type* vt, std::string_view alt);

// Parses def against member type vt from position 0. What follows the declaration is left
// unread (apart from one look-ahead token of a name match).
base::Result<std::unique_ptr<Type>> ParseType(const rtype::Type* vt, std::string_view def);

}  // namespace cobble::defs
