/*
 * Pairs storage errors with a retry decision and sorts them afterwards. NewWrapError makes the
 * pair and AsWrapError finds it again by the dynamic type of the error object. IsNotFound looks
 * through that one layer, and CheckListContinues uses Fail for a listing that cannot advance.
 */
#include "backend/vfs/errors.h"

#include "lib/base/fmt.h"
#include "lib/kov/error.h"

namespace backend::vfs {

std::string WrapError::Message() const {
  if (!RawError) return "empty error";
  return RawError.Message();
}

base::Error NewWrapError(base::Error raw, kov_corelib::retrier::Action action) {
  return base::MakeError<WrapError>(std::move(raw), action);
}

const WrapError* AsWrapError(const base::Error& err) {
  return dynamic_cast<const WrapError*>(err.get());
}

const base::Error ErrorNotFound = base::New("object not found");
const base::Error ErrorPreconditionFailed = base::New("precondition failed");
const base::Error CycleSymlink = base::New("object is cycle symlink");

bool IsNotFound(const base::Error& err) {
  if (!err) return false;
  // Without this step a wrapped ErrorNotFound would be missed, since base::Is stops at the
  // WrapError.
  if (const WrapError* w = AsWrapError(err)) {
    if (base::Is(w->RawError, ErrorNotFound)) return true;
  }
  if (base::Is(err, ErrorNotFound)) return true;
  if (const auto* s = dynamic_cast<const kov::KovServerError*>(err.get())) {
    return s->RequestInfo.StatusCode == 404;
  }
  return false;
}

base::Error CheckListContinues(const ListResult& page, const std::string& dir,
                               const std::string& marker) {
  if (!page.IsTruncated) return {};
  // Only equality is tested, not order: asked with "k5", a page answering "k6" passes, while "k5"
  // again falls through to the error.
  if (!page.NextMarker.empty() && page.NextMarker != marker) return {};
  return NewWrapError(
      base::New(base::Sprintf("list %q: the store answered a truncated page without a next "
                              "marker (marker %q, %d entries)",
                              dir, marker, page.ObjectInfo.size())),
      kov_corelib::retrier::Fail);
}

}  // namespace backend::vfs
