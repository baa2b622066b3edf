// The control socket paths of the agent and the watchdog, from the home directory read once
// when the process starts. Safe from any thread.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace cmd {

// HomeDir() + "/.zelm_agent.unix_domain"
const std::string& agentSocketPath();
// HomeDir() + "/.zelm_agent_daemon.unix_domain"
const std::string& daemonSocketPath();

// Makes sure the socket can be created: with nothing at the path, creates and removes a probe
// file there (the directory is writable); removes an empty regular file left by an earlier
// start; leaves anything else alone. A creation or look-up error is returned as it is (the
// caller logs "create agent socket failed, %s").
base::Error prepareSocket(const std::string& path);

}  // namespace cmd
