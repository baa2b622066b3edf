// Go's `path` package: slash-separated path manipulation (Clean, Join, Base,
// Dir, Ext, Split, IsAbs, Match). Pure functions; safe from any thread.
// Kept in base::path so the names read as in Go (path::Join, path::Base).
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace base::path {

// "syntax error in pattern", returned by Match for a malformed pattern.
extern const Error ErrBadPattern;

// The shortest path equivalent to p by purely lexical processing: repeated
// slashes collapse, "." elements go, ".." removes the element before it (and
// is dropped at the root). An empty result is ".".
std::string Clean(std::string_view p);

// The non-empty elements joined by slashes and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
std::string Join(const std::vector<std::string>& elems);
template <class... Parts>
  requires(std::convertible_to<const Parts&, std::string_view> && ...)
std::string Join(const Parts&... parts) {
  return Join({std::string_view(parts)...});
}

// Splits after the last slash: dir + file == p.
std::pair<std::string, std::string> Split(std::string_view p);

// The last element, trailing slashes removed; "." for "", "/" for slashes only.
std::string Base(std::string_view p);

// All but the last element, cleaned ("." when there is no slash).
std::string Dir(std::string_view p);

// The extension: the suffix from the final dot of the last element, or "".
std::string Ext(std::string_view p);

bool IsAbs(std::string_view p);

// Shell pattern match of the whole name: '*' (any run of non-'/' bytes), '?'
// (one non-'/' character), '[' [ '^' ] { char | lo '-' hi } ']', '\' escape.
// A malformed pattern gives ErrBadPattern (even when the match already failed).
Result<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace base::path
