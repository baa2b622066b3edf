// The stop request of a home directory: `stop` leaves a file there before it calls either
// process, and from then on no watcher starts the other process again, even one that was frozen
// while the calls went by and runs before it reads them. An operator's start removes the file:
// `start` before it spawns the agent (so that a `stop` asked after `start` returned, while the
// agent is not yet holding its lock, still ends it), `_start`/`_daemon` run by hand once they
// hold their lock. Stateless; callable from any thread.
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

// Removes the request (nothing there is no error).
base::Error ClearStopRequest();

// Marks opts as a start that a stop asked before the child holds its lock ends (an environment
// variable of the child): a watcher's restart of its peer, or the agent that `start` spawns
// once it removed the request.
void MarkAsRestart(sys::process::SpawnOptions& opts);

// For `_start` and `_daemon` once they hold their instance lock: a marked start that comes
// after a stop was asked ends here (the error); one run by hand removes the request.
base::Error TakeStopRequest();

}  // namespace cmd
