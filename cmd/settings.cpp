// Resolution of the start-up settings: flag, then environment hand-over, then configuration.
#include "cmd/settings.h"

#include <cstdlib>

#include "lib/base/fmt.h"
#include "lib/plindra/sdk/helpers.h"

namespace cmd {
namespace {

std::string FlagValue(const FlagLookup& flags, std::string_view name) {
  std::string v = flags(name);
  if (!v.empty()) return v;
  std::string_view env = SecretEnvOf(name);
  if (!env.empty()) {
    if (const char* e = std::getenv(std::string(env).c_str())) return e;
  }
  return "";
}

std::string Resolve(const FlagLookup& flags, std::string_view flag, const std::string& configured,
                    std::string_view placeholder) {
  std::string v = FlagValue(flags, flag);
  if (!v.empty()) return v;
  return config::UnlessPlaceholder(configured, placeholder);
}

}  // namespace

FlagLookup FlagsOf(const sys::cli::Context& c) {
  return [&c](std::string_view name) { return c.String(name); };
}

bool IsSecretFlag(std::string_view name) { return !SecretEnvOf(name).empty(); }

std::string_view SecretEnvOf(std::string_view flag) {
  if (flag == "sk") return kSkEnv;
  if (flag == "stsToken") return kStsTokenEnv;
  return "";
}

std::string GetConfigApiEndpoint(const FlagLookup& flags, const config::Config& conf) {
  std::string v = flags("apiEndpoint");
  if (!v.empty()) return v;
  const std::string& configured = conf.APIConfig.Endpoint;
  if (configured != config::kEndpointPlaceholder) return configured;
  // A placeholder endpoint is derived from the region, when there is one.
  std::string region = flags("region");
  if (region.empty()) region = conf.APIConfig.Region;
  if (region.empty() || region == config::kRegionPlaceholder) return "";
  return base::Sprintf(std::string(kRegionalEndpointPattern), region);
}

std::string GetConfigAk(const FlagLookup& flags, const config::Config& conf) {
  return Resolve(flags, "ak", conf.APIConfig.Ak, config::kAkPlaceholder);
}
std::string GetConfigSk(const FlagLookup& flags, const config::Config& conf) {
  return Resolve(flags, "sk", conf.APIConfig.Sk, config::kSkPlaceholder);
}
std::string GetConfigRegion(const FlagLookup& flags, const config::Config& conf) {
  return Resolve(flags, "region", conf.APIConfig.Region, config::kRegionPlaceholder);
}
std::string GetConfigStsToken(const FlagLookup& flags, const config::Config& conf) {
  return Resolve(flags, "stsToken", conf.APIConfig.StsToken, config::kStsTokenPlaceholder);
}
std::string GetConfigAgentId(const FlagLookup& flags, const config::Config& conf) {
  return Resolve(flags, "agentId", conf.AgentId, config::kAgentIdPlaceholder);
}
std::string GetConfigKovEndpoint(const FlagLookup& flags, const config::Config& conf) {
  return Resolve(flags, "kovEndpoint", conf.Task.KOVEndpoint, config::kKovEndpointPlaceholder);
}

base::Result<AgentSettings> ResolveAgentSettings(const FlagLookup& flags,
                                                  const config::Config& conf,
                                                  std::string* logged) {
  auto fail = [&](std::string log, std::string returned) -> base::Result<AgentSettings> {
    if (logged) *logged = std::move(log);
    return base::New(std::move(returned));
  };
  AgentSettings s;
  s.ApiEndpoint = GetConfigApiEndpoint(flags, conf);
  if (s.ApiEndpoint.empty()) {
    return fail("empty api endpoint, please input api endpoint",
                "empty api endpoint, please input api endpoint");
  }
  s.Ak = GetConfigAk(flags, conf);
  if (s.Ak.empty()) {
    return fail("empty config ak, please input ak.", "empty config ak, please input ak. ");
  }
  s.Sk = GetConfigSk(flags, conf);
  if (s.Sk.empty()) {
    return fail("empty config sk, please inpyt sk. ", "empty config sk, please inpyt sk. ");
  }
  s.Region = GetConfigRegion(flags, conf);
  if (s.Region.empty()) {
    return fail("empty config region, please input region.",
                "empty config region, please input region. ");
  }
  s.StsToken = GetConfigStsToken(flags, conf);
  std::string id = GetConfigAgentId(flags, conf);
  if (id.empty()) {
    return fail("empty agentId, please input agent id. ", "empty agentId, please input agent id. ");
  }
  auto parsed = plindra::sdk::StringToInt64(id);
  if (parsed.err) {
    std::string text = base::Sprintf("get agent id fail, err:%s", parsed.err.Message());
    return fail(text, text);
  }
  s.AgentId = parsed.value;
  s.KovEndpoint = GetConfigKovEndpoint(flags, conf);
  if (s.KovEndpoint.empty()) {
    return fail("empty kov endpoint, please input kov endpoint. ",
                "empty kov endpoint, please input kov endpoint. ");
  }
  return s;
}

}  // namespace cmd
