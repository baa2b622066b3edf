#include "backend/vfs/list_trail.h"

#include <deque>
#include <string>
#include <string_view>

#include "backend/vfs/errors.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"

namespace backend::vfs {

ListTrail::ListTrail(std::string dir, const std::string& firstMarker)
    : dir_(std::move(dir)), first_(firstMarker) {}

base::Error ListTrail::Next(ListResult* page) {
  if (!progress_) {
    // Markers that are keys work only in an order the store keeps.
    const bool keys = page->MarkerIsKey && page->Order != nullptr;
    progress_.emplace(keys ? ::kov::MarkerKind::Key : ::kov::MarkerKind::Token, first_,
                      ::kov::KeyEncoding::None, keys ? page->Order : ::kov::StoreKeyLess);
    progress_->SetWarn(
        [dir = dir_](const std::string& line) { trace::log::Warnf("list %q: %s", dir, line); });
  }
  // Keys come decoded from the backends: only a key out of order fails here. They are looked
  // at where the entries hold them (a copy only of one an entry makes on each call), common
  // prefixes as a group of their own; only a page that another follows has its keys kept.
  progress_->SetTruncated(page->IsTruncated);
  std::deque<std::string> made;
  auto keyOf = [&made](const ObjectInfoPtr& entry) -> std::string_view {
    if (const std::string* held = entry->HeldKey()) return *held;
    return made.emplace_back(entry->Key());
  };
  auto isPrefix = [](const ObjectInfoPtr& entry) { return entry->IsDir(); };
  if (base::Error err = progress_->KeepFresh(&page->ObjectInfo, keyOf, isPrefix)) {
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
