// Small helpers of the masking engine: taking over a byte buffer as text, and the engine's one
// error line on the process's standard logger. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/fmt.h"
#include "lib/base/stdlog.h"

namespace sensitive_finder_engine::utils {

// The engine's name in its error lines.
inline constexpr std::string_view kEngineName = "sensitive_finder_engine";

// Takes over buf as text without copying its bytes; the caller gives the buffer up.
inline std::string BytesToString(std::string&& buf) { return std::move(buf); }

// Writes "Error sensitive_finder_engine <format>" through the standard logger, with values
// filling the placeholders of format (which is inserted as plain text first).
template <class... Args>
void LogsErrorf(std::string_view format, const Args&... values) {
  std::string line_format = base::Sprintf("Error %s %s", kEngineName, format);
  base::StdLogf(line_format, values...);
}

}  // namespace sensitive_finder_engine::utils
