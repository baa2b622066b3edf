#include "lib/kov/page_trail.h"

#include <functional>

namespace kov {

PageTrail::PageTrail(MarkerKind kind, const std::string& first) : kind_(kind), current_(first) {
  if (!first.empty()) seen_.insert(std::hash<std::string>{}(first));
}

PageFault PageTrail::Next(const std::string& next, size_t entries) {
  if (next.empty()) return PageFault::NoMarker;
  if (!seen_.insert(std::hash<std::string>{}(next)).second) return PageFault::Repeated;
  const bool moved = entries > 0 || (kind_ == MarkerKind::Key && next > current_);
  stalled_ = moved ? 0 : stalled_ + 1;
  current_ = next;
  return stalled_ > kMaxEmptyListPages ? PageFault::Stalled : PageFault::None;
}

std::string_view PageFaultText(PageFault f) {
  switch (f) {
    case PageFault::None: return "";
    case PageFault::NoMarker: return "a truncated page without a next marker";
    case PageFault::Repeated: return "a next marker it answered before in this listing";
    case PageFault::Stalled: return "too many truncated pages in a row without progress";
  }
  return "";
}

}  // namespace kov
