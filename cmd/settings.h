// The start-up settings of the agent and the watchdog: each resolved from its flag, the
// secrets' environment hand-over, and the configuration record. Pure functions of their inputs;
// safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "lib/base/result.h"
#include "lib/sys/cli/cli.h"

namespace cmd {

// A flag's current value by name ("" when unset).
using FlagLookup = std::function<std::string(std::string_view)>;
FlagLookup FlagsOf(const sys::cli::Context& c);

// The environment variables through which a spawning process hands the secrets to its child,
// so they never appear on a command line.
inline constexpr std::string_view kSkEnv = "ZELM_AGENT_SK";
inline constexpr std::string_view kStsTokenEnv = "ZELM_AGENT_STS_TOKEN";
// The secret flags whose values travel through the environment.
bool IsSecretFlag(std::string_view name);
// The environment variable of a secret flag ("" for any other flag).
std::string_view SecretEnvOf(std::string_view flag);

// The management service's regional host name pattern: the region replaces "%s".
inline constexpr std::string_view kRegionalEndpointPattern = "zelm.%s.api.zelm-cloud.net";

// Each returns "" when the setting is unset. A non-empty flag wins (a secret flag also from its
// environment variable); otherwise the configured value unless it is empty or its placeholder.
std::string GetConfigApiEndpoint(const FlagLookup& flags, const config::Config& conf);
std::string GetConfigAk(const FlagLookup& flags, const config::Config& conf);
std::string GetConfigSk(const FlagLookup& flags, const config::Config& conf);
std::string GetConfigRegion(const FlagLookup& flags, const config::Config& conf);
std::string GetConfigStsToken(const FlagLookup& flags, const config::Config& conf);
std::string GetConfigAgentId(const FlagLookup& flags, const config::Config& conf);
std::string GetConfigKovEndpoint(const FlagLookup& flags, const config::Config& conf);

// Every setting the agent process needs, resolved and checked in one step.
struct AgentSettings {
  std::string ApiEndpoint;
  std::string Ak;
  std::string Sk;
  std::string Region;
  std::string StsToken;
  int64_t AgentId = 0;
  std::string KovEndpoint;
};

// Resolves and validates all settings. The error texts are those the agent's start-up logs
// and returns ("empty config ak, please input ak. ", "get agent id fail, err:%s", ...).
// `logged` receives the text that is written to the log at error level (it differs from the
// returned text for some checks).
base::Result<AgentSettings> ResolveAgentSettings(const FlagLookup& flags,
                                                  const config::Config& conf,
                                                  std::string* logged = nullptr);

}  // namespace cmd
