// Reading the host's small configuration files (segment, region and data-centre files).
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::env {

// The whole content of file; false when it cannot be read or is larger than maxBytes.
bool readHostFile(const std::string& file, size_t maxBytes, std::string* out);

// Calls onLine with each line of file (split at line feeds only, without them), reading it a
// buffer at a time, so that a large file costs no more memory than its longest line. False,
// with no line given, when it cannot be opened or is larger than maxBytes. A file that grows
// past maxBytes (or fails) while read gives false after some lines: the caller drops what it
// built from them.
//
// Both read only a regular file (a FIFO or device is refused, never waited on); a file that is
// a link is read through it.
bool forEachHostFileLine(const std::string& file, size_t maxBytes,
                         const std::function<void(std::string_view line)>& onLine);

}  // namespace platform::env
