// The process's service logger: the default logger (console, plus the agent provider inside the
// container platform) and its liveness reporter, started once by Init from the ordered start-up
// and ended by Shutdown. Errorf may be called from any thread at any time.
#pragma once

#include <memory>

#include "lib/platform/logs/logger.h"

namespace platform::logs {

// A logger of 1024 places per queue holding one console provider.
std::shared_ptr<Logger> NewConsoleLogger();

// The package start-up: the default logger (started, call depth 3), then the liveness reporter
// (one store now and every 15 s). Later calls do nothing.
void Init();

// The default logger; null before Init.
std::shared_ptr<Logger> defaultLogger();

// Error of the default logger; nothing before Init.
template <class... A>
void Errorf(FormatString format, const A&... args) {
  if (auto logger = defaultLogger()) logger->Error(format, args...);
}

// Ends the liveness reporter and the default logger's worker (which writes what is queued).
void Shutdown();

}  // namespace platform::logs
