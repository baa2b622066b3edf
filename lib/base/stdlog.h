// The process's standard logger (as Go's log.Printf): each call writes one line to standard
// error, prefixed with the local date and time "2006/01/02 15:04:05 ", with a newline added when
// the text lacks one. Safe from any thread; one call is one write.
#pragma once

#include <string_view>

#include "lib/base/fmt.h"

namespace base {

void StdLogPrint(std::string_view text);

template <class... Args>
void StdLogf(std::string_view format, const Args&... args) {
  StdLogPrint(Sprintf(format, args...));
}

}  // namespace base
