#include "cmd/startup/startup.h"

#include "lib/plindra/sdk/metric_hook.h"
#include "lib/trace/tracer.h"

namespace cmd::startup {

void Run(std::string_view firstArg) {
  trace::Init(firstArg);
  plindra::sdk::InitMetricHook();
}

}  // namespace cmd::startup
