#include "backend/vfs/list_trail.h"

#include "backend/vfs/errors.h"
#include "lib/base/fmt.h"

namespace backend::vfs {

ListTrail::ListTrail(std::string dir, const std::string& firstMarker)
    : dir_(std::move(dir)), first_(firstMarker) {}

base::Error ListTrail::Next(ListResult* page) {
  if (!progress_) {
    // Markers that are keys work only in an order the store keeps.
    const bool keys = page->MarkerIsKey && page->Order != nullptr;
    progress_.emplace(keys ? ::kov::MarkerKind::Key : ::kov::MarkerKind::Token, first_,
                      ::kov::KeyEncoding::None, keys ? page->Order : ::kov::StoreKeyLess);
  }
  // Keys come decoded from the backends: only a key out of order fails here.
  if (base::Error err = progress_->KeepFresh(
          &page->ObjectInfo, [](const ObjectInfoPtr& entry) { return entry->Key(); })) {
    return NewWrapError(base::New(base::Sprintf("list %q: the store answered %s", dir_,
                                                err.Message())),
                        kov_corelib::retrier::Fail);
  }
  base::Result<::kov::PageFault> fault = progress_->EndPage(page->IsTruncated, page->NextMarker);
  if (!fault.ok()) return NewWrapError(fault.err(), kov_corelib::retrier::Fail);
  std::string why;
  switch (*fault) {
    case ::kov::PageFault::None:
      return {};
    case ::kov::PageFault::NoMarker:
      why = base::Sprintf("list %q: the store answered a truncated page without a next marker",
                          dir_);
      break;
    case ::kov::PageFault::Repeated:
      why = base::Sprintf("list %q: the store answered the next marker %q a second time in one "
                          "listing",
                          dir_, page->NextMarker);
      break;
    case ::kov::PageFault::Stalled:
      why = base::Sprintf("list %q: the store answered more than %d truncated pages in a row "
                          "without a new entry",
                          dir_, kMaxEmptyListPages);
      break;
    case ::kov::PageFault::Empty:
      why = base::Sprintf("list %q: the store answered more than %d truncated pages in a row "
                          "without a new entry",
                          dir_, kMaxEmptyListPagesMovingOn);
      break;
  }
  return NewWrapError(base::New(why), kov_corelib::retrier::Fail);
}

}  // namespace backend::vfs
