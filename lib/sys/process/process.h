// Starting detached child processes: a program found like a shell finds it, arguments, extra
// environment variables, standard input on the null device, a new session. Functions are
// stateless and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace sys::process {

struct SpawnOptions {
  // A name with a slash is used as it is; a bare name is looked up in PATH.
  std::string Program;
  // The arguments after the program name (argv[0] is Program).
  std::vector<std::string> Args;
  // Set in the child's environment on top of the inherited one (an existing name is replaced).
  std::vector<std::pair<std::string, std::string>> Env;
  // Names removed from the inherited environment before Env is applied.
  std::vector<std::string> Unset;
  // Run the child in a new session (its own process group, no controlling terminal).
  bool NewSession = true;
};

// The path a name resolves to: as given when it holds a '/', else the first executable
// PATH entry; an error when none is found.
base::Result<std::string> LookPath(const std::string& name);

// Starts the child without waiting for it; standard output and error are inherited, standard
// input is /dev/null. Returns the child's id.
base::Result<pid_t> Spawn(const SpawnOptions& opts);

// Waits for the child to end and returns its exit status (128 + signal for a killed child).
base::Result<int> Wait(pid_t pid);

}  // namespace sys::process
