// The entry point of zelm-agent: the libraries' start-up, then the command
// line. Errors of a command go to standard error; the exit status is 0 on
// success, 1 when a command failed and 2 on a usage error.
#include <signal.h>

#include <cerrno>
#include <cstdio>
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
  // What a command prints is its result: a standard output that did not take it (a full disk,
  // /dev/full, a closed descriptor) fails the command as any failed write does, with the reason.
  errno = 0;
  std::cout.flush();  // through stdout's buffer, which takes the failed write's errno
  int flushErr = errno;
  if (std::fflush(stdout) != 0 && errno != 0) flushErr = errno;
  if (std::ferror(stdout) || !std::cout) {
    // The write that failed may have been an earlier flush, whose reason is gone.
    std::cerr << (flushErr != 0 ? "write standard output: " + base::ErrnoText(flushErr)
                                : std::string("write standard output failed")) << "\n";
    if (status == 0) status = 1;
  }
  return status;
}
