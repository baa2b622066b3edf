// The entry point of zelm-agent: the libraries' start-up, then the command
// line. Errors of a command go to standard error; the exit status is 0 on
// success, 1 when a command failed and 2 on a usage error.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/main/build_version.h"
#include "cmd/spawn.h"
#include "cmd/startup/startup.h"
#include "common/helpers.h"
#include "lib/base/errno_text.h"
#include "lib/sys/cli/cli.h"
#include "lib/sys/cli/output.h"

int main(int argc, char** argv) {
  // A closed standard output or error keeps its number from the files and sockets opened below,
  // which would otherwise get what the command prints.
  sys::cli::HoldClosedStandardDescriptors();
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
  // What a command prints is its result: a standard output that did not take it (a full disk,
  // /dev/full, a closed descriptor) fails the command as any failed write does, with the reason
  // of the write that failed. A command whose result is a file says so with a notice instead
  // (sys::cli::PrintNotice), which does not fail it.
  sys::cli::Output out(STDOUT_FILENO);
  int status = sys::cli::Run(app, args, out.stream(), std::cerr);
  cmd::startup::Shutdown();
  if (const int err = out.Finish(); err != 0) {
    std::cerr << "write standard output: " << base::ErrnoText(err) << "\n";
    if (status == 0) status = 1;
  }
  return status;
}
