/*
 * Reports a caught exception in the log, on standard output and, given a sink, as a counter.
 */
#include "lib/kov-corelib/common/recover.h"

#include <cstdio>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/trace/log/logger.h"

namespace kov_corelib::common {

void Recover(std::exception_ptr panic, trace::MetricAPI* metric) {
  if (!panic) return;
  base::PanicInfo info = base::DescribePanic(panic);
  trace::log::Warnf("detector panic happens: %v, stack: %s", info.value, info.stack);
  std::string line = base::Sprintf("detector panic happens: %v, stack: %s\n", info.value, info.stack);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed at once, so the line is not lost in the buffer if the process dies soon after.
  std::fflush(stdout);
  // The explicit int64_t fixes which type the metric value holds.
  if (metric != nullptr) metric->EmitCounter("panic", int64_t{1}, {});
}

}  // namespace kov_corelib::common
