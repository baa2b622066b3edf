#include "cmd/main/build_version.h"

#include <ostream>

#include "lib/base/fmt.h"

namespace cmd::main {

sys::cli::Command buildVersionCmd() {
  sys::cli::Command c;
  c.Name = "build_version";
  c.Usage = "查看 build 的版本和时间";
  c.Hidden = true;
  c.Action = runBuildVersion;
  return c;
}

base::Error runBuildVersion(sys::cli::Context& c) {
  c.Out() << base::Sprintln("Zelm Agent GitSHA:", std::string(GitSHA), "Build Time:", std::string(BuildTime));
  return {};
}

}  // namespace cmd::main
