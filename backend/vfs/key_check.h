// The check every file-system backend makes of a key that came from outside (a listing, a key
// list, a pack or a resume point) before it becomes a path. Pure function.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace backend::vfs {

// "key %q holds a NUL byte" when the key holds one (a system call would see only the text
// before it), else no error.
base::Error CheckKeyText(const std::string& key);

}  // namespace backend::vfs
