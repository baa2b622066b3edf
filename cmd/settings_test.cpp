#include "cmd/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

namespace cmd {
namespace {

FlagLookup Flags(std::map<std::string, std::string> m) {
  return [m](std::string_view name) {
    auto it = m.find(std::string(name));
    return it == m.end() ? std::string() : it->second;
  };
}

config::Config Complete() {
  config::Config c;
  c.AgentId = "42";
  c.APIConfig.Endpoint = "https://api.example.test";
  c.APIConfig.Ak = "AK";
  c.APIConfig.Sk = "SK";
  c.APIConfig.Region = "north-1";
  c.Task.KOVEndpoint = "https://kov.example.test";
  return c;
}

TEST(Settings, FlagBeatsConfigurationAndPlaceholderCountsAsUnset) {
  config::Config c = Complete();
  EXPECT_EQ(GetConfigAgentId(Flags({{"agentId", "7"}}), c), "7");
  EXPECT_EQ(GetConfigAgentId(Flags({}), c), "42");
  c.AgentId = std::string(config::kAgentIdPlaceholder);
  EXPECT_EQ(GetConfigAgentId(Flags({}), c), "");
  c.APIConfig.Sk = "";
  EXPECT_EQ(GetConfigSk(Flags({{"sk", "flag-sk"}}), c), "flag-sk");
  EXPECT_EQ(GetConfigApiEndpoint(Flags({{"apiEndpoint", "https://flag"}}), c), "https://flag");
  c.APIConfig.Endpoint = std::string(config::kEndpointPlaceholder);
  EXPECT_EQ(GetConfigApiEndpoint(Flags({{"apiEndpoint", "https://flag"}}), c), "https://flag");
}

TEST(Settings, PlaceholderEndpointIsDerivedFromRegion) {
  config::Config c = Complete();
  c.APIConfig.Endpoint = std::string(config::kEndpointPlaceholder);
  EXPECT_EQ(GetConfigApiEndpoint(Flags({}), c), "zelm.north-1.api.zelm-cloud.net");
  EXPECT_EQ(GetConfigApiEndpoint(Flags({{"region", "south-2"}}), c),
            "zelm.south-2.api.zelm-cloud.net");
  c.APIConfig.Region = std::string(config::kRegionPlaceholder);
  EXPECT_EQ(GetConfigApiEndpoint(Flags({}), c), "");
  // An empty configured endpoint is unset, not derived.
  c = Complete();
  c.APIConfig.Endpoint = "";
  EXPECT_EQ(GetConfigApiEndpoint(Flags({}), c), "");
}

TEST(Settings, SecretsComeFromTheEnvironmentHandOver) {
  config::Config c = Complete();
  c.APIConfig.Sk = "";
  setenv(std::string(kSkEnv).c_str(), "env-sk", 1);
  setenv(std::string(kStsTokenEnv).c_str(), "env-token", 1);
  EXPECT_EQ(GetConfigSk(Flags({}), c), "env-sk");
  EXPECT_EQ(GetConfigStsToken(Flags({}), c), "env-token");
  EXPECT_EQ(GetConfigSk(Flags({{"sk", "flag-sk"}}), c), "flag-sk");
  unsetenv(std::string(kSkEnv).c_str());
  unsetenv(std::string(kStsTokenEnv).c_str());
  EXPECT_EQ(GetConfigSk(Flags({}), c), "");
  EXPECT_TRUE(IsSecretFlag("sk"));
  EXPECT_TRUE(IsSecretFlag("stsToken"));
  EXPECT_FALSE(IsSecretFlag("ak"));
}

TEST(Settings, ResolveChecksEverySettingWithItsTexts) {
  struct Case {
    const char* name;
    void (*mutate)(config::Config&);
    const char* logged;
    const char* returned;
  };
  const Case cases[] = {
      {"endpoint", [](config::Config& c) { c.APIConfig.Endpoint = ""; },
       "empty api endpoint, please input api endpoint",
       "empty api endpoint, please input api endpoint"},
      {"ak", [](config::Config& c) { c.APIConfig.Ak = std::string(config::kAkPlaceholder); },
       "empty config ak, please input ak.", "empty config ak, please input ak. "},
      {"sk", [](config::Config& c) { c.APIConfig.Sk = ""; }, "empty config sk, please inpyt sk. ",
       "empty config sk, please inpyt sk. "},
      {"region", [](config::Config& c) { c.APIConfig.Region = ""; },
       "empty config region, please input region.",
       "empty config region, please input region. "},
      {"agent id", [](config::Config& c) { c.AgentId = ""; },
       "empty agentId, please input agent id. ", "empty agentId, please input agent id. "},
      {"agent id word", [](config::Config& c) { c.AgentId = "abc"; },
       "get agent id fail, err:strconv.ParseInt: parsing \"abc\": invalid syntax",
       "get agent id fail, err:strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"kov endpoint", [](config::Config& c) { c.Task.KOVEndpoint = ""; },
       "empty kov endpoint, please input kov endpoint. ",
       "empty kov endpoint, please input kov endpoint. "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    config::Config c = Complete();
    tc.mutate(c);
    std::string logged;
    auto r = ResolveAgentSettings(Flags({}), c, &logged);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().Message(), tc.returned);
    EXPECT_EQ(logged, tc.logged);
  }
  auto ok = ResolveAgentSettings(Flags({{"agentId", "7"}}), Complete());
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ(ok->AgentId, 7);
  EXPECT_EQ(ok->KovEndpoint, "https://kov.example.test");
  EXPECT_EQ(ok->StsToken, "");
}

}  // namespace
}  // namespace cmd
