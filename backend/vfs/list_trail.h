// The listing rule of one directory listing, page after page (kov::ListProgress's): an entry
// is dropped only when the listing met it before (a page answered again, a common prefix a
// store names again at a page's start, the key marker a resumed listing starts at); a
// key-marker listing whose entries leave the order its backend promises, a store that hands
// back a marker it gave before or only truncated pages without a new entry end the listing. An
// order is assumed only where the page says the backend keeps one. One trail per listing; not
// for use by several threads at once.
#pragma once

#include <optional>
#include <string>

#include "backend/vfs/options.h"
#include "lib/base/error.h"
#include "lib/kov/list_progress.h"

namespace backend::vfs {

// Truncated pages without progress one listing takes in a row before it gives up.
inline constexpr int kMaxEmptyListPages = ::kov::kMaxEmptyListPages;
// Truncated pages without a new entry, their key markers moving on, one listing takes in a row.
inline constexpr int kMaxEmptyListPagesMovingOn = ::kov::kMaxEmptyListPagesMovingOn;

class ListTrail {
 public:
  // A listing of dir that starts at firstMarker (empty: from the start).
  ListTrail(std::string dir, const std::string& firstMarker);

  // Drops from the page the entries met before in this listing (kov::ListProgress's rule; keys
  // as the backend delivers them, decoded; a key-marker listing in the page's Order, one
  // without an Order as a token listing) and checks it before the listing goes on from its
  // NextMarker: a WrapError with Fail when an entry of a key-marker listing is out of order,
  // when a truncated page has no next marker, when that marker was met before in this listing,
  // or when too many truncated pages in a row brought no new entry; no error otherwise.
  base::Error Next(ListResult* page);

 private:
  std::string dir_;
  std::string first_;
  // Made with the first page, which tells what its markers are.
  std::optional<::kov::ListProgress> progress_;
};

}  // namespace backend::vfs
