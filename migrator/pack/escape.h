// The escaping of keys inside stored packs: every byte but ASCII letters, digits and
// - _ . ~ $ & + : = @ becomes %XX (upper-case hexadecimal). Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace migrator::pack {

std::string PathEscape(std::string_view s);
// The inverse of PathEscape (either case of hexadecimal digits); "invalid URL escape %q" for a
// percent sign not followed by two hexadecimal digits.
base::Result<std::string> PathUnescape(std::string_view s);

}  // namespace migrator::pack
