#include "backend/vfs/list_trail.h"

#include <functional>

#include "backend/vfs/errors.h"
#include "lib/base/fmt.h"

namespace backend::vfs {

ListTrail::ListTrail(std::string dir, const std::string& firstMarker) : dir_(std::move(dir)) {
  if (!firstMarker.empty()) seen_.insert(std::hash<std::string>{}(firstMarker));
}

base::Error ListTrail::Next(const ListResult& page) {
  if (!page.IsTruncated) return {};
  if (!seen_.insert(std::hash<std::string>{}(page.NextMarker)).second) {
    return NewWrapError(
        base::New(base::Sprintf("list %q: the store answered the next marker %q a second time "
                                "in one listing",
                                dir_, page.NextMarker)),
        kov_corelib::retrier::Fail);
  }
  emptyRun_ = page.ObjectInfo.empty() ? emptyRun_ + 1 : 0;
  if (emptyRun_ > kMaxEmptyListPages) {
    return NewWrapError(
        base::New(base::Sprintf("list %q: the store answered more than %d empty truncated pages "
                                "in a row",
                                dir_, kMaxEmptyListPages)),
        kov_corelib::retrier::Fail);
  }
  return {};
}

}  // namespace backend::vfs
