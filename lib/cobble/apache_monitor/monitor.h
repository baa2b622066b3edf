// The once-per-process report that a record went through the slow protocol-object path.
// WarningApache may be called from any thread; exactly one call per process reports.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace cobble::apache_monitor {

// Where the report goes: the record name and the three-line warning with the caller's stack.
// Set during start-up (the metrics counter and the service logger plug in here); by default
// the warning goes to standard error.
using Sink = std::function<void(std::string_view record, const std::string& warning)>;
void SetSink(Sink sink);

// Reports the first use of the slow path in this process; later calls do nothing.
void WarningApache(std::string_view record);

// Test hook: whether the report was made.
bool Done();

}  // namespace cobble::apache_monitor
