#include "cmd/log_shipping.h"

#include "lib/log_yard/wexsdk/line_writer.h"
#include "lib/platform/env/env.h"
#include "lib/trace/log/logger.h"

namespace cmd {

void ShipAgentLogToLogAgent(std::shared_ptr<base::Writer> logFile) {
  platform::env::Environment& env = platform::env::Default();
  if (!logFile || !env.InDRAVIK()) return;
  // Records travel under the service name, as the service logger's agent provider sends them.
  trace::log::SetOutput(std::make_shared<log_yard::wexsdk::LineWriter>(std::move(logFile), env.BRAST()));
}

}  // namespace cmd
