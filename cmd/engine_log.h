// Sends the HTTP engine's own log lines (route table, listening, shutdown) into the agent's log
// at their own levels instead of standard error, so they never reach the operator's terminal.
// Call once, after the log is set up, before the first server is made.
#pragma once

#include <string_view>
#include <utility>

#include "lib/trace/log/level.h"

namespace cmd {

void RouteEngineLogToAgentLog();

// The level and the text after the level tag ("[Debug] ", "[Info] ", ...) of one line of the
// engine's logger; lines without a known tag are Info and kept whole.
std::pair<trace::log::Level, std::string_view> EngineLogLine(std::string_view line);

}  // namespace cmd
