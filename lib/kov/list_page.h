// Reading a list answer (a listing page, a part or upload list, the bucket list) without holding
// its whole document: the answer's own members go into one small object, and each element of its
// entry arrays is built alone, checked to be an object, handed to a callback and dropped. Entries
// per answer and the memory of each entry are bounded. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace kov {

// Far above any page a store sends (1000 keys) and any part list (an upload holds at most 10000
// parts); an answer with more entries is refused.
inline constexpr size_t kMaxListPageEntries = 100000;
// The memory one entry may take while it is read, one entry at a time: a key of 1024 bytes and
// 2 KiB of user metadata take about half of it when the metadata is in pairs of a byte or two
// (each pair is five values here), far less in longer pairs. The page's own members share one
// such budget.
inline constexpr size_t kMaxListEntryBytes = 1 << 20;
// Containers nested inside one entry.
inline constexpr size_t kMaxListEntryDepth = 16;
// What the entries of one listing page may cost in all, counted as each entry is read from
// what the caller keeps of it: kListEntryRecordCost for the record the entry becomes,
// kListElementCost for each record in a list of the entry (a user-metadata pair, a map node
// with two short texts and its share of the map's bucket array), the rest of the bucket array
// of the map each list of the entry may become (see kListBucketsCost), and the heap bytes of
// each text too long to sit inside its string (kListTextCost above its length). Member names,
// numbers and what the entry's own JSON costs while it is read (bounded by kMaxListEntryBytes,
// one entry at a time) are not kept. The count is at or above what the caller keeps of a
// listing entry, user metadata included, so a page holds at most its body (kDocumentBodyLimit)
// and this much while it is read, however small its values. A real page of 1000 keys with
// 2 KiB of user metadata each costs some 35 MB in 255 pairs of eight bytes after keys of 1 KiB,
// 66 MB in 512 pairs of four bytes after short keys (the most pairs that read in a page of
// 1000; pairs of fewer bytes, more of them, read in smaller pages only). The entries of the
// other lists become records of fixed members and are bounded by their count; they have no
// such budget.
inline constexpr size_t kMaxListPageCost = 64 << 20;
inline constexpr size_t kListEntryRecordCost = 512;
inline constexpr size_t kListElementCost = 128;
inline constexpr size_t kListTextCost = 32;
// The bucket array of a map made for n elements at once (parseUserMetaData): a pointer a
// bucket, at most n + n / 4 + 3 buckets (2 for one element, 29 for 24), and its allocation's
// own bytes. Each element's share, kListBucketShare, is in the element's kListElementCost
// beside its node (96 bytes: the link, two strings and the cached hash), or counted alone for
// an element that is not an object (it becomes a pair of empty texts); the rest,
// kListBucketsCost, once for each list that is not empty.
inline constexpr size_t kListBucketShare = sizeof(void*) + sizeof(void*) / 4;
inline constexpr size_t kListBucketsCost = 3 * sizeof(void*) + 16;
static_assert(96 + kListBucketShare <= kListElementCost);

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

// An entry of a list is an object; a number, text, list or null in its place is a store fault
// (it would give an entry without a key, a part numbered 0), as is an "Owner" that is not an
// object. kind: what the answer is ("listing page", "part list", ...), which names the entry.
base::Error checkEntryKind(const nlohmann::json& e, std::string_view kind = "listing page");

struct entryCallbacks {
  // The array with this index in the caller's names begins (see listPageCallbacks::begin).
  std::function<void(size_t)> begin;
  // One element of that array, already checked by checkEntryKind; an error ends the reading.
  std::function<base::Error(size_t, const nlohmann::json&)> entry;
  // What the answer is, for the errors of its bounds ("listing page", "part list", ...).
  std::string_view kind = "listing page";
  // What the entries may cost in all, counted as kMaxListPageCost says (no bound by default).
  size_t maxCost = SIZE_MAX;
};

// Reads the JSON answer in text: the top-level members named in arrays (matched without regard
// to ASCII letter case) are read element by element, every other member goes into *head (an
// object). Errors: a description of the syntax fault, "json: cannot unmarshal the answer into a
// record" for a document that is not an object, an entry of the wrong kind, the bounds above
// ("kov: <kind> with more than %d entries", "kov: <kind> larger than %d bytes once decoded",
// "kov: <entry> larger than %d bytes" or "... nested deeper than %d levels" for one entry,
// "kov: <kind> members larger than %d bytes" for the answer's own members), a callback's error;
// a jsonFieldError a callback throws is passed on. An entry is a "listing entry" in a listing
// page, a "<kind> entry" in the other answers.
base::Error decodeEntryDocument(std::string_view text, const std::vector<std::string_view>& arrays,
                                nlohmann::json* head, const entryCallbacks& cb);

// decodeEntryDocument of a listing page, whose entry arrays are the four of listArray, within
// kMaxListPageCost.
base::Error decodeListPage(std::string_view text, nlohmann::json* head,
                           const listPageCallbacks& cb);

}  // namespace kov
