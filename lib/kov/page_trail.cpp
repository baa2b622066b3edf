#include "lib/kov/page_trail.h"

#include <functional>

namespace kov {

PageTrail::PageTrail(MarkerKind kind, const std::string& first) : kind_(kind) {
  if (!first.empty()) seen_.insert(std::hash<std::string>{}(first));
}

PageFault PageTrail::Next(const std::string& next, size_t fresh, bool movedOn) {
  if (next.empty()) return PageFault::NoMarker;
  if (!seen_.insert(std::hash<std::string>{}(next)).second) return PageFault::Repeated;
  empty_ = fresh > 0 ? 0 : empty_ + 1;
  stalled_ = fresh > 0 || movedOn ? 0 : stalled_ + 1;
  if (kind_ == MarkerKind::Key && stalled_ > kMaxEmptyListPages) return PageFault::Stalled;
  if (empty_ > kMaxEmptyListPagesMovingOn) return PageFault::Empty;
  return PageFault::None;
}

std::string_view PageFaultText(PageFault f) {
  switch (f) {
    case PageFault::None: return "";
    case PageFault::NoMarker: return "a truncated page without a next marker";
    case PageFault::Repeated: return "a next marker it answered before in this listing";
    case PageFault::Stalled: return "too many truncated pages in a row without progress";
    case PageFault::Empty:
      return "too many truncated pages in a row without a new entry";
  }
  return "";
}

}  // namespace kov
