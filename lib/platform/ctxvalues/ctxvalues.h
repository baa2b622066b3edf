// The log ID a context carries for the service logger. Contexts are immutable, so every function
// may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lib/base/context.h"

namespace platform::ctxvalues {

// The context key "K_LOGID". Its value is a std::string, or a std::shared_ptr<const std::string>
// (a reference to a text, found when present).
extern const base::ContextKey kLogIDKey;

// A child of ctx that holds logID under "K_LOGID".
base::Context SetLogID(const base::Context& ctx, std::string logID);

// The log ID and whether one was found.
std::pair<std::string, bool> LogID(const base::Context& ctx);

// The log ID, or "-" when there is none or it is empty.
std::string LogIDDefault(const base::Context& ctx);

// The text stored under key (a text or a present reference to one) and whether one was found.
std::pair<std::string, bool> getStringFromContext(const base::Context& ctx,
                                                  const base::ContextKey& key);

}  // namespace platform::ctxvalues
