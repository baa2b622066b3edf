// Reading a listing page without holding its whole document: the page's own members go into one
// small object, and each element of "Contents", "CommonPrefixes", "Versions" and "DeleteMarkers"
// is built alone, handed to a
// callback and dropped. Entries per page and the memory of each entry are bounded. A pure
// function of its arguments, safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace kov {

// Far above any page a store sends (1000 keys); a page with more entries is refused.
inline constexpr size_t kMaxListPageEntries = 100000;
// The memory one entry may take while it is read (a key of 1024 bytes and a few kilobytes of
// user metadata take far less); the page's own members share one such budget.
inline constexpr size_t kMaxListEntryBytes = 64 << 10;
// Containers nested inside one entry.
inline constexpr size_t kMaxListEntryDepth = 16;

// The entry arrays of the listings: objects and common prefixes, and in a version listing the
// versions and delete markers.
enum class listArray { Contents, CommonPrefixes, Versions, DeleteMarkers };

struct listPageCallbacks {
  // A member array of this kind begins; a later member of the same name replaces the earlier
  // one, as the platform decoder fills a list field twice.
  std::function<void(listArray)> begin;
  // One element of the array; an error ends the reading with it.
  std::function<base::Error(listArray, const nlohmann::json&)> entry;
};

// Reads the JSON page in text: every top-level member but the two entry arrays goes into *head
// (an object). Errors: the parser's text, "json: cannot unmarshal the answer into a record" for
// a document that is not an object, the bounds above, a callback's error; a jsonFieldError a
// callback throws is passed on.
base::Error decodeListPage(std::string_view text, nlohmann::json* head,
                           const listPageCallbacks& cb);

}  // namespace kov
