// The storage errors: WrapError (an error with the retrier's decision for it), the three
// shared error values and IsNotFound. Error values are immutable and safe from any thread.
#pragma once

#include <string>

#include "backend/vfs/options.h"
#include "lib/base/error.h"
#include "lib/kov-corelib/retrier/action.h"

namespace backend::vfs {

// A storage error together with the retrier's Action for it. Its text is RawError's, or
// "empty error" without one. It does not expose RawError to base::Is / base::As: testing a
// WrapError for a sentinel never looks inside it (only IsNotFound does).
class WrapError final : public base::ErrorObject {
 public:
  WrapError(base::Error raw, kov_corelib::retrier::Action action)
      : RawError(std::move(raw)), Action(action) {}
  std::string Message() const override;

  base::Error RawError;
  kov_corelib::retrier::Action Action;
};

// A new WrapError as a plain error.
base::Error NewWrapError(base::Error raw, kov_corelib::retrier::Action action);

// The WrapError that err itself is (no unwrapping), or nullptr.
const WrapError* AsWrapError(const base::Error& err);

// "object not found": the key does not exist.
extern const base::Error ErrorNotFound;
// "precondition failed": the source object changed since it was listed.
extern const base::Error ErrorPreconditionFailed;
// "object is cycle symlink": a link that leads back to one of its own parent directories.
extern const base::Error CycleSymlink;

// True when err itself is a WrapError whose RawError is or wraps ErrorNotFound, when err is or
// wraps ErrorNotFound, or when err itself is a kov server error with status 404.
bool IsNotFound(const base::Error& err);

// The failure of a listing page of dir that says more entries follow but gives no marker to go
// on from (none, or the marker it was asked with): listing on would send the same request for
// ever. A WrapError with Fail; no error for a page that ends the listing or moves on.
base::Error CheckListContinues(const ListResult& page, const std::string& dir,
                               const std::string& marker);

}  // namespace backend::vfs
