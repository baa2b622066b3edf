// The markers and keys one listing of a directory has gone through, page after page: a store
// that hands back a marker it gave before, only truncated pages that make no progress, or (in a
// listing by key marker) keys that go back would keep the listing going for ever. One trail per
// listing; not for use by several threads at once.
#pragma once

#include <optional>
#include <string>

#include "backend/vfs/options.h"
#include "lib/base/error.h"
#include "lib/kov/page_trail.h"

namespace backend::vfs {

// Truncated pages without progress one listing takes in a row before it gives up.
inline constexpr int kMaxEmptyListPages = ::kov::kMaxEmptyListPages;

class ListTrail {
 public:
  // A listing of dir that starts at firstMarker (empty: from the start).
  ListTrail(std::string dir, const std::string& firstMarker);

  // Checks a page before the listing delivers it and goes on from its NextMarker: a WrapError
  // with Fail when a page of a listing by key marker holds a key at or before one an earlier
  // page brought (the store lists in key order), when a truncated page has no next marker,
  // when that marker was met before in this listing or when more than kMaxEmptyListPages
  // truncated pages in a row made no progress (brought no key beyond the earlier pages', and
  // for key markers did not move on in key order); no error otherwise.
  base::Error Next(const ListResult& page);

 private:
  // Counts in *fresh the page's keys beyond those of the earlier pages and moves last_ on; the
  // error of a listing by key marker whose page goes back.
  base::Error takeKeys(const ListResult& page, size_t* fresh);

  std::string dir_;
  std::string first_;
  // The greatest key the listing's pages brought.
  std::optional<std::string> last_;
  // Made with the first page, which tells what its markers are.
  std::optional<::kov::PageTrail> trail_;
};

}  // namespace backend::vfs
