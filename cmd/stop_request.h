// The stop request of a home directory: `stop` leaves a file there before it calls either
// process, and from then on no watcher starts the other process again, even one that was frozen
// while the calls went by and runs before it reads them. An operator's start (`start`, or
// `_start`/`_daemon` run by hand) removes the file. Stateless; callable from any thread.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/sys/process/process.h"

namespace cmd {

// HomeDir() + "/.zelm_agent.stop"
const std::string& stopRequestPath();

// Leaves the request (anything already at the path counts as one).
base::Error MarkStopRequested();
// Whether a stop was asked since the last operator's start.
bool StopRequested();

// Marks opts as a watcher's restart of its peer (an environment variable of the child).
void MarkAsRestart(sys::process::SpawnOptions& opts);
// Marks opts as an operator's start (a restart's mark, inherited or not, is removed).
void MarkAsOperatorStart(sys::process::SpawnOptions& opts);

// For `_start` and `_daemon` once they hold their instance lock: a restart that comes after a
// stop was asked ends here (the error); an operator's start removes the request.
base::Error TakeStopRequest();

}  // namespace cmd
