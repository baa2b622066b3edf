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
// Starts f, a whole request handed from the poller thread to a task, on a pool of aged workers
// of its own: its idle workers take such tasks as they come, where the utility library's pool
// would start a thread for nearly every one (its workers end once its queue is empty). Its
// workers retire a second after they started, so a burst leaves no crowd of idle threads.
void RunRequestTask(const base::Context& ctx, std::function<void()> f);

}  // namespace ioloom
