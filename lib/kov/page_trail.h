// The markers one paged listing has gone through, and the bounds that let it go on: each
// truncated page must hand on a marker not met before in the listing, and only a bounded run
// of pages in a row may come without a new entry. One trail per listing, used by one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kov {

// Truncated pages without progress (no new entry, and no key marker beyond every key and
// marker of the listing) that one key-marker listing takes in a row before it gives up.
inline constexpr int kMaxEmptyListPages = 32;

// Truncated pages without a new entry that one listing takes in a row before it gives up: a
// key-marker listing even when its markers move on (a store skipping a long run of keys it hides
// answers empty pages whose markers rise, but not for ever), a token listing whatever its tokens
// (a store may answer empty pages with a new token over a long run of delete markers).
inline constexpr int kMaxEmptyListPagesMovingOn = 1000;

// What the markers of a listing are.
enum class MarkerKind {
  // Opaque continuation tokens: only the entries of a page show that the listing moved on,
  // and an empty page with a new token may still be on its way (kMaxEmptyListPagesMovingOn).
  Token,
  // Keys the store lists after: a page whose marker sorts after every key and marker the
  // listing met moved on through the key space too, even without an entry (the store skipped
  // what it hides).
  Key,
};

// Why a listing cannot go on.
enum class PageFault {
  None,
  NoMarker,  // a truncated page without a next marker
  Repeated,  // a next marker met before in this listing: the store goes round in a circle
  Stalled,   // key markers: more than kMaxEmptyListPages pages in a row without progress
  Empty,     // more than kMaxEmptyListPagesMovingOn pages in a row without a new entry
};

class PageTrail {
 public:
  // A listing of `kind` markers whose first page is asked for with `first` (empty: from the
  // start).
  PageTrail(MarkerKind kind, const std::string& first);

  // Checks a truncated page before the listing asks for the one after it: `next` is the
  // page's next marker, `fresh` the number of new entries it brought, `movedOn` whether its
  // key marker moved on beyond all the listing met. PageFault::None when the listing may go on
  // from `next`.
  PageFault Next(const std::string& next, size_t fresh, bool movedOn);

 private:
  // Hashes of the markers, a few bytes a page however long the markers are.
  std::unordered_set<size_t> seen_;
  MarkerKind kind_;
  int stalled_ = 0;  // pages in a row without a new entry or a marker moving on
  int empty_ = 0;    // pages in a row without a new entry
};

// A short text for a fault, for the caller's error ("a truncated page without a next marker").
std::string_view PageFaultText(PageFault f);

}  // namespace kov
