// The config command: writes the configuration template to its path flag.
#include <sstream>

#include "cmd/commands.h"
#include "config/init_config.h"
#include "lib/sys/cli/output.h"

namespace cmd {

// The template file is the result: a standard output that does not take the success line is
// told on standard error, and the command still succeeds.
base::Error runInitConfig(sys::cli::Context& c) {
  std::ostringstream said;
  if (base::Error err = config::runInitConfig(c.String("path"), said)) return err;
  sys::cli::PrintNotice(c.Out(), c.Err(), said.str());
  return {};
}

}  // namespace cmd
