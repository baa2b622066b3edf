/*
 * Renders a span as text, checking for null before using it.
 */
#include "migrator/trace_log.h"

namespace migrator {

std::string TraceLog(const std::shared_ptr<trace::Span>& span) {
  if (!span) return "";
  return span->JoinedTrackLog(";");
}

}  // namespace migrator
