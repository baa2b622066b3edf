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
// with no line given, when it cannot be opened or is larger than maxBytes; a file that grows
// past maxBytes while read ends there.
bool forEachHostFileLine(const std::string& file, size_t maxBytes,
                         const std::function<void(std::string_view line)>& onLine);

}  // namespace platform::env
