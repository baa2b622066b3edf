// The entry point of zelm-agent: the libraries' start-up, then the command
// line. Errors of a command go to standard error; the exit status is 0 on
// success, 1 when a command failed and 2 on a usage error.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/main/build_version.h"
#include "cmd/spawn.h"
#include "cmd/startup/startup.h"
#include "common/helpers.h"
#include "lib/sys/cli/cli.h"

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) fails with EFBIG and is handled as any failed
  // write (reported, a partial output removed), instead of ending the process by the signal.
  signal(SIGXFSZ, SIG_IGN);
  cmd::startup::Run(argc > 0 ? argv[0] : "");
  common::SetServerStartTime(-1);
  cmd::SetProgramName(argc > 0 ? argv[0] : "zelm-agent");

  sys::cli::App app;
  app.Name = "zelm agent";
  app.HelpName = "zelm-agent";
  app.Usage = "ZELM Agent";
  app.Version = common::GetVersion();
  app.Commands = {cmd::ApiCmd(),       cmd::DaemonCmd(),   cmd::StopCmd(),       cmd::InitConfigCmd(),
                  cmd::main::buildVersionCmd(), cmd::ApiDaemonCmd(), cmd::HdfsCmd(), cmd::HdfsGoCmd(),
                  cmd::UnpackCmd(),    cmd::KovCheckCmd(), cmd::Crc64Cmd(),      cmd::DuCmd()};

  std::vector<std::string> args(argv, argv + argc);
  int status = sys::cli::Run(app, args, std::cout, std::cerr);
  cmd::startup::Shutdown();
  return status;
}
