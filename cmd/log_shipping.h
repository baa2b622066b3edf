// Inside the container platform the agent's log lines also go to the host's log agent, through
// the log-shipping sender, which never blocks a caller: a missing or stalled log agent costs
// dropped, counted records and nothing else. Call once, after the log is set up.
#pragma once

#include <memory>

#include "lib/base/io.h"

namespace cmd {

// Makes the leveled logger write to logFile and ship each line, when the process runs inside
// the container platform; does nothing otherwise or without a log file.
void ShipAgentLogToLogAgent(std::shared_ptr<base::Writer> logFile);

}  // namespace cmd
