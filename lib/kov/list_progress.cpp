#include "lib/kov/list_progress.h"

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/url_escape.h"

namespace kov {

bool StoreKeyLess(const std::string& a, const std::string& b) {
  // std::string compares its chars as unsigned bytes.
  return a < b;
}

ListProgress::ListProgress(MarkerKind kind, const std::string& firstMarker, KeyEncoding encoding)
    : kind_(kind), encoding_(encoding), trail_(firstMarker) {
  if (kind_ == MarkerKind::Key && !firstMarker.empty()) {
    base::Result<std::string> m = decode(firstMarker);
    marker_ = m.ok() ? *m : firstMarker;
    // The store lists the keys after the marker: a listing resumed there met what it names
    // before it stopped.
    last_ = marker_;
  }
}

base::Result<std::string> ListProgress::decode(const std::string& text) const {
  if (encoding_ == KeyEncoding::None) return text;
  base::Result<std::string> d = base::QueryUnescape(text);
  if (!d.ok()) {
    return base::New(base::Sprintf("a url-encoded key that does not decode: %q (%s)", text,
                                   d.err().Message()));
  }
  return d;
}

base::Result<bool> ListProgress::Fresh(const std::string& key) {
  base::Result<std::string> d = decode(key);
  if (!d.ok()) return d.err();
  if (last_ && !StoreKeyLess(*last_, *d)) return false;
  if (!pageKeys_.insert(*d).second) return false;
  if (!pageLast_ || StoreKeyLess(*pageLast_, *d)) pageLast_ = *d;
  pageFresh_++;
  return true;
}

base::Result<PageFault> ListProgress::EndPage(bool truncated, const std::string& next) {
  const size_t fresh = pageFresh_;
  if (pageLast_) last_ = std::move(pageLast_);
  pageLast_.reset();
  pageKeys_.clear();
  pageFresh_ = 0;
  if (!truncated) return PageFault::None;
  bool movedOn = false;
  if (kind_ == MarkerKind::Key && !next.empty()) {
    base::Result<std::string> m = decode(next);
    if (!m.ok()) return m.err();
    // Beyond every key and every marker met: a marker that goes back and rises again below
    // one met before does not move on.
    movedOn = StoreKeyLess(marker_, *m) && (!last_ || StoreKeyLess(*last_, *m));
    if (StoreKeyLess(marker_, *m)) marker_ = std::move(*m);
  }
  return trail_.Next(next, fresh, movedOn);
}

}  // namespace kov
