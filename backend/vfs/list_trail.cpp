#include "backend/vfs/list_trail.h"

#include "backend/vfs/errors.h"
#include "lib/base/fmt.h"

namespace backend::vfs {

ListTrail::ListTrail(std::string dir, const std::string& firstMarker)
    : dir_(std::move(dir)), first_(firstMarker) {}

base::Error ListTrail::Next(const ListResult& page) {
  if (!page.IsTruncated) return {};
  if (!trail_) {
    trail_.emplace(page.MarkerIsKey ? ::kov::MarkerKind::Key : ::kov::MarkerKind::Token, first_);
  }
  std::string why;
  switch (trail_->Next(page.NextMarker, page.ObjectInfo.size())) {
    case ::kov::PageFault::None:
      return {};
    case ::kov::PageFault::NoMarker:
      why = base::Sprintf("list %q: the store answered a truncated page without a next marker",
                          dir_);
      break;
    case ::kov::PageFault::Repeated:
      why = base::Sprintf("list %q: the store answered the next marker %q a second time in one "
                          "listing",
                          dir_, page.NextMarker);
      break;
    case ::kov::PageFault::Stalled:
      why = base::Sprintf("list %q: the store answered more than %d empty truncated pages in a "
                          "row",
                          dir_, kMaxEmptyListPages);
      break;
  }
  return NewWrapError(base::New(why), kov_corelib::retrier::Fail);
}

}  // namespace backend::vfs
