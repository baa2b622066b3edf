#include "migrator/trace_log.h"

namespace migrator {

std::string TraceLog(const std::shared_ptr<trace::Span>& span) {
  if (!span) return "";
  std::string out;
  const std::vector<std::string> entries = span->TrackLog();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ';';
    out += entries[i];
  }
  return out;
}

}  // namespace migrator
