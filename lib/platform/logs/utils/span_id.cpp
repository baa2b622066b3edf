/*
 * Reads a context's span ID; a stored 0 looks the same as none.
 */
#include "lib/platform/logs/utils/span_id.h"

namespace platform::logs::utils {

const base::ContextKey kSpanIDKey("K_SPANID");

uint64_t SpanIDFromContext(const base::Context& ctx) {
  auto id = ctx.Value<uint64_t>(kSpanIDKey);
  return id ? *id : 0;
}

}  // namespace platform::logs::utils
