// File-name helpers of the rotating writer with the platform's semantics:
// shell-style glob over the file system and lexical relative paths. Pure
// functions apart from the directory reads of Glob; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace kov_corelib::logbackup::rotatelogs {

// The existing paths that match pattern (`*`, `?`, `[...]`, `\` per path
// element), sorted within each directory. A malformed pattern fails with
// "syntax error in pattern"; unreadable directories are skipped.
base::Result<std::vector<std::string>> Glob(std::string_view pattern);

// The path of targ relative to base, both cleaned lexically; fails when one
// is absolute and the other not, or when base would need a ".." it cannot
// know ("Rel: can't make <targ> relative to <base>").
base::Result<std::string> Rel(std::string_view base, std::string_view targ);

}  // namespace kov_corelib::logbackup::rotatelogs
