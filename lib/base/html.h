// Escaping of text for HTML pages, as Go's html.EscapeString: the five characters & ' < > "
// become entities. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string HTMLEscapeString(std::string_view s);

}  // namespace base
