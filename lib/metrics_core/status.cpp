/*
 * Emits self-monitor values on a best-effort basis: both failure paths end in a warning, not an
 * error.
 */
#include "lib/metrics_core/status.h"

#include "lib/metrics_core/logs/logs.h"

namespace metrics_core {

void emitAndLog(const EmitterPtr& e, std::span<const Value> values) {
  if (!e) {
    logs::Warn("nil emitter");
    return;
  }
  if (base::Error err = e->Emit(values)) logs::Warn("failed to emit monitor metric: %v", err);
}

}  // namespace metrics_core
