// The span ID a context carries for the service logger. Safe to call from any thread.
#pragma once

#include <cstdint>

#include "lib/base/context.h"

namespace platform::logs::utils {

// The context key "K_SPANID"; the value is a uint64_t.
extern const base::ContextKey kSpanIDKey;

// The span ID stored under "K_SPANID" when it is a uint64_t; 0 otherwise.
uint64_t SpanIDFromContext(const base::Context& ctx);

}  // namespace platform::logs::utils
