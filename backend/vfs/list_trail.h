// The markers one listing of a directory has gone through, page after page: a store that hands
// back a marker it gave before, or only empty truncated pages, would keep the listing going for
// ever. One trail per listing; not for use by several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include "backend/vfs/options.h"
#include "lib/base/error.h"

namespace backend::vfs {

// Truncated pages without a single entry one listing takes in a row before it gives up.
inline constexpr int kMaxEmptyListPages = 32;

class ListTrail {
 public:
  // A listing of dir that starts at firstMarker (empty: from the start).
  ListTrail(std::string dir, const std::string& firstMarker);

  // Checks a truncated page before the listing goes on from its NextMarker: a WrapError with
  // Fail when that marker was met before in this listing or when more than kMaxEmptyListPages
  // empty pages came in a row; no error otherwise (and for a page that ends the listing).
  base::Error Next(const ListResult& page);

 private:
  std::string dir_;
  // Hashes of the markers, a few bytes a page however long the markers are.
  std::unordered_set<size_t> seen_;
  int emptyRun_ = 0;
};

}  // namespace backend::vfs
