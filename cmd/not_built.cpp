// Commands whose subsystems this build does not contain yet. They fail
// plainly instead of pretending to work.
#include "cmd/commands.h"

namespace cmd {

namespace {

base::Error NotBuilt(const sys::cli::Context& c) {
  return base::New(c.command().Name + ": not built yet");
}

}  // namespace

base::Error runHdfsGoStat(sys::cli::Context& c) { return NotBuilt(c); }
base::Error runHdfsGoGet(sys::cli::Context& c) { return NotBuilt(c); }
base::Error runHdfsGoList(sys::cli::Context& c) { return NotBuilt(c); }

}  // namespace cmd
