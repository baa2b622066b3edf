// The command records of the executable and their actions. Each function
// builds a fresh record; main registers them in the order of the command
// list. Call from the main thread.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/sys/cli/cli.h"

namespace cmd {

// The flags shared by start, _start and _daemon, in their order.
std::vector<sys::cli::Flag> AgentFlags();

sys::cli::Command ApiCmd();         // _start
sys::cli::Command DaemonCmd();      // _daemon
sys::cli::Command StopCmd();        // stop
sys::cli::Command InitConfigCmd();  // config
sys::cli::Command ApiDaemonCmd();   // start
sys::cli::Command HdfsCmd();        // hdfs
sys::cli::Command HdfsGoCmd();      // hdfsgo
sys::cli::Command UnpackCmd();      // unpack
sys::cli::Command KovCheckCmd();    // kov_check
sys::cli::Command Crc64Cmd();       // crc64
sys::cli::Command DuCmd();          // analyze

// The default of the config command's path flag: HOME (read once per
// process) followed by "/zelm_agent/conf/agent.yaml".
std::string DefaultInitConfigPath();

base::Error runCrc64(sys::cli::Context& c);
base::Error runInitConfig(sys::cli::Context& c);

// Actions whose subsystems are not part of this build yet: each fails with
// "<command>: not built yet".
base::Error runAgent(sys::cli::Context& c);
base::Error runAgentDaemon(sys::cli::Context& c);
base::Error runStop(sys::cli::Context& c);
base::Error runDaemonAgent(sys::cli::Context& c);
base::Error runUnpack(sys::cli::Context& c);
base::Error runKovCheck(sys::cli::Context& c);
base::Error runDu(sys::cli::Context& c);
base::Error runHdfsGoStat(sys::cli::Context& c);
base::Error runHdfsGoGet(sys::cli::Context& c);
base::Error runHdfsGoList(sys::cli::Context& c);

}  // namespace cmd
