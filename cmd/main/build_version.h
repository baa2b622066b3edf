// The hidden build_version command: prints the revision and build time fixed
// when the executable was built. Runs on the main thread.
#pragma once

#include "lib/base/error.h"
#include "lib/sys/cli/cli.h"

namespace cmd::main {

// Set by the build (-DZELM_GIT_SHA, -DZELM_BUILD_TIME); empty otherwise.
extern const char* const GitSHA;
extern const char* const BuildTime;

sys::cli::Command buildVersionCmd();
base::Error runBuildVersion(sys::cli::Context& c);

}  // namespace cmd::main
