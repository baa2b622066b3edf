// Starting the agent's own processes: `_start` or `_daemon` with every agent flag of the
// running command, detached in a new session, with the secret flags handed over through the
// environment instead of the command line. Safe from any thread once the program name is set.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/sys/cli/cli.h"
#include "lib/sys/process/process.h"

namespace cmd {

// The name the executable was started by (its first argument); main sets it once.
void SetProgramName(std::string name);
const std::string& ProgramName();

// The child's command line after the program name and its environment hand-over: the hidden
// command, then "--<flag>" and its value for every flag in declaration order. A secret flag
// passes an empty value; its value (the flag's, else the one this process was handed) travels
// in the environment variable of that flag.
sys::process::SpawnOptions SpawnOptionsFor(std::string_view hidden,
                                           const std::vector<std::string>& flagNames,
                                           const std::function<std::string(std::string_view)>& value);
sys::process::SpawnOptions SpawnOptionsFor(std::string_view hidden, const sys::cli::Context& c);

// Spawns the child described by opts from ProgramName(); returns its process id.
base::Result<pid_t> SpawnSelf(sys::process::SpawnOptions opts);

// Starts a named task that waits for the child so that no finished child is left unreaped.
void ReapInBackground(std::string taskName, pid_t pid);

}  // namespace cmd
