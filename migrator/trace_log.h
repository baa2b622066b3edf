// TraceLog: the trace text of a pack entry, made from the track log of the object's span.
// Stateless; any thread.
#pragma once

#include <memory>
#include <string>

#include "lib/trace/span.h"

namespace migrator {

// The span's track-log entries joined with ";"; the empty text without entries or span.
std::string TraceLog(const std::shared_ptr<trace::Span>& span);

}  // namespace migrator
