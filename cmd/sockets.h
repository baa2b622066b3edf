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

// Makes sure something exists at the socket path: creates an empty regular file (0600) when
// nothing is there ("create agent socket failed, %s" is logged on failure), returns any other
// look-up error as it is, and leaves an existing file alone.
base::Error prepareSocket(const std::string& path);

}  // namespace cmd
