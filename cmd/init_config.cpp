// The config command: writes the configuration template to its path flag.
#include "cmd/commands.h"
#include "config/init_config.h"

namespace cmd {

base::Error runInitConfig(sys::cli::Context& c) { return config::runInitConfig(c.String("path"), c.Out()); }

}  // namespace cmd
