// Reading the host's small configuration files (segment, region and data-centre files).
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace platform::env {

// The whole content of file; false when it cannot be read or is larger than maxBytes.
bool readHostFile(const std::string& file, size_t maxBytes, std::string* out);

}  // namespace platform::env
