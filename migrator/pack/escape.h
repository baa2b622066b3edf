// The escaping of keys inside stored packs: every byte but ASCII letters, digits and
// - _ . ~ $ & + : = @ becomes %XX (upper-case hexadecimal). Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace migrator::pack {

// base::PathUnescape is its inverse.
std::string PathEscape(std::string_view s);

}  // namespace migrator::pack
