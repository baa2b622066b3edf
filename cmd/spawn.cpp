#include "cmd/spawn.h"

#include <cstdlib>

#include "cmd/settings.h"
#include "common/named_task.h"
#include "lib/trace/log/logger.h"

namespace cmd {
namespace {

std::string& ProgramNameStorage() {
  static std::string name;
  return name;
}

}  // namespace

void SetProgramName(std::string name) { ProgramNameStorage() = std::move(name); }
const std::string& ProgramName() { return ProgramNameStorage(); }

sys::process::SpawnOptions SpawnOptionsFor(
    std::string_view hidden, const std::vector<std::string>& flagNames,
    const std::function<std::string(std::string_view)>& value) {
  sys::process::SpawnOptions opts;
  opts.Args.push_back(std::string(hidden));
  for (const std::string& name : flagNames) {
    opts.Args.push_back("--" + name);
    std::string_view env = SecretEnvOf(name);
    if (env.empty()) {
      opts.Args.push_back(value(name));
      continue;
    }
    opts.Args.push_back("");
    std::string secret = value(name);
    if (secret.empty()) {
      if (const char* handed = std::getenv(std::string(env).c_str())) secret = handed;
    }
    if (secret.empty()) {
      opts.Unset.push_back(std::string(env));
    } else {
      opts.Env.emplace_back(std::string(env), secret);
    }
  }
  return opts;
}

sys::process::SpawnOptions SpawnOptionsFor(std::string_view hidden, const sys::cli::Context& c) {
  return SpawnOptionsFor(hidden, c.FlagNames(), [&c](std::string_view n) { return c.String(n); });
}

base::Result<pid_t> SpawnSelf(sys::process::SpawnOptions opts) {
  opts.Program = ProgramName();
  opts.NewSession = true;
  return sys::process::Spawn(opts);
}

void ReapInBackground(std::string taskName, pid_t pid) {
  common::Launch(std::move(taskName), [pid] {
    auto status = sys::process::Wait(pid);
    if (!status.ok()) trace::log::Warnf("wait child %d failed, %s", pid, status.err().Message());
  });
}

}  // namespace cmd
