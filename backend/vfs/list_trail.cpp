#include "backend/vfs/list_trail.h"

#include "backend/vfs/errors.h"
#include "lib/base/fmt.h"

namespace backend::vfs {

ListTrail::ListTrail(std::string dir, const std::string& firstMarker)
    : dir_(std::move(dir)), first_(firstMarker) {}

base::Error ListTrail::Next(const ListResult& page) {
  size_t fresh = 0;
  if (base::Error err = takeKeys(page, &fresh)) return err;
  if (!page.IsTruncated) return {};
  if (!trail_) {
    trail_.emplace(page.MarkerIsKey ? ::kov::MarkerKind::Key : ::kov::MarkerKind::Token, first_);
  }
  std::string why;
  switch (trail_->Next(page.NextMarker, fresh)) {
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
      why = base::Sprintf("list %q: the store answered more than %d truncated pages in a row "
                          "without a new entry",
                          dir_, kMaxEmptyListPages);
      break;
  }
  return NewWrapError(base::New(why), kov_corelib::retrier::Fail);
}

base::Error ListTrail::takeKeys(const ListResult& page, size_t* fresh) {
  const std::optional<std::string> before = last_;
  for (const ObjectInfoPtr& entry : page.ObjectInfo) {
    std::string key = entry->Key();
    if (before && key <= *before) {
      // A key met before is no progress; so is the last entry of the page before named again
      // (a common prefix some stores repeat at a page's start). Below it, keys went back.
      if (!page.MarkerIsKey || key == *before) continue;
      return NewWrapError(
          base::New(base::Sprintf("list %q: the store answered the key %q after %q, out of key "
                                  "order",
                                  dir_, key, *before)),
          kov_corelib::retrier::Fail);
    }
    ++*fresh;
    if (!last_ || key > *last_) last_ = std::move(key);
  }
  return {};
}

}  // namespace backend::vfs
