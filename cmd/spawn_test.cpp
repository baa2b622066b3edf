#include "cmd/spawn.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "cmd/settings.h"

namespace cmd {
namespace {

TEST(Spawn, EveryFlagInOrderWithSecretsOnlyInTheEnvironment) {
  std::map<std::string, std::string, std::less<>> values = {
      {"conf", "conf/a.yaml"}, {"sk", "top-secret"}, {"agentId", "7"}};
  std::vector<std::string> names = {"conf", "log", "agentId", "sk", "stsToken"};
  unsetenv(std::string(kStsTokenEnv).c_str());
  auto opts = SpawnOptionsFor("_daemon", names, [&](std::string_view n) {
    auto it = values.find(n);
    return it == values.end() ? std::string() : it->second;
  });
  std::vector<std::string> want = {"_daemon", "--conf", "conf/a.yaml", "--log", "",
                                   "--agentId", "7", "--sk", "", "--stsToken", ""};
  EXPECT_EQ(opts.Args, want);
  for (const std::string& a : opts.Args) EXPECT_EQ(a.find("top-secret"), std::string::npos);
  ASSERT_EQ(opts.Env.size(), 1u);
  EXPECT_EQ(opts.Env[0].first, kSkEnv);
  EXPECT_EQ(opts.Env[0].second, "top-secret");
  EXPECT_NE(std::find(opts.Unset.begin(), opts.Unset.end(), std::string(kStsTokenEnv)),
            opts.Unset.end());
}

TEST(Spawn, HandedOverSecretPassesToTheNextChild) {
  setenv(std::string(kSkEnv).c_str(), "handed", 1);
  auto opts = SpawnOptionsFor("_start", {"sk"}, [](std::string_view) { return std::string(); });
  ASSERT_EQ(opts.Env.size(), 1u);
  EXPECT_EQ(opts.Env[0].second, "handed");
  unsetenv(std::string(kSkEnv).c_str());
}

}  // namespace
}  // namespace cmd
