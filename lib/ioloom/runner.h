// The task runner of the poller: the function that starts each connection's processing run.
// Chosen once, on first use, from the environment; read-only afterwards, safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "lib/base/context.h"

namespace ioloom {

using TaskRunner = void (*)(const base::Context& ctx, std::function<void()> f);

// "USE_NIMBREL_GOPOOL" parsed strictly as a boolean: true selects the aged-worker pool, anything
// else (unset, false, not a boolean) the shared utility library's pool.
TaskRunner ChooseRunner(const char* env_value);

// Starts f as a task on the runner chosen from the process environment.
void RunTask(const base::Context& ctx, std::function<void()> f);

}  // namespace ioloom
