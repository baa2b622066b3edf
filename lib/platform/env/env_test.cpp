/*
 * Checks Environment without touching the real host: the fixture supplies variables from a map,
 * host files from a temporary root, and fixed local and eth0 addresses. Make builds a new
 * Environment each time, and its constructor reads the segment and region files at once, so files
 * have to be written before Make unless a test refreshes the tables itself. The data centre and
 * region are resolved at the first IDC() or Region() call and then kept, so trying another source
 * takes another Environment. The tests cover defaults, the order of variables, host addresses,
 * data-centre sources, caching and the built-in tables.
 */
#include "lib/platform/env/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace platform::env {
namespace {

using Vars = std::map<std::string, std::string>;

// The result is dereferenced unchecked, so text must be a valid address.
net2::IP Ip(const char* text) { return *net2::ParseIP(text); }

// GoogleTest makes a new fixture object for each test, so no test sees files written by another.
class EnvTest : public ::testing::Test {
 protected:
  EnvTest() {
    char tmpl[] = "/tmp/env_root_XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  ~EnvTest() override { std::filesystem::remove_all(root_); }
  void Write(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
    std::ofstream(root_ + path, std::ios::binary) << body;
  }
  // An environment over vars, the host root and the given local and eth0 addresses.
  std::unique_ptr<Environment> Make(Vars vars, std::vector<net2::IP> local = {}, std::vector<net2::IP> eth0 = {}) {
    Options o;
    o.root = root_;
    // The function object may be copied along with the options. The shared pointer lets all copies
    // use one map and keeps it alive after Make returns.
    auto shared = std::make_shared<Vars>(std::move(vars));
    o.getenv = [shared](const char* name) {
      auto it = shared->find(name);
      // Options requires "" for an unset variable, so a missing name must not fail.
      return it == shared->end() ? std::string() : it->second;
    };
    // Set even when the list is empty: an absent value would make Environment scan the addresses
    // of the machine running the test. refresh keeps its default of false, so no background task
    // starts.
    o.localIPs = std::move(local);
    o.eth0Addrs = [eth0] { return eth0; };
    return std::make_unique<Environment>(std::move(o));
  }
  std::string root_;
};

TEST_F(EnvTest, DefaultsOutsideThePlatform) {
  auto e = Make({}, {Ip("192.168.1.5"), Ip("10.1.2.3")});
  EXPECT_EQ(e->Env(), "prod");
  EXPECT_EQ(e->BRAST(), "-");
  EXPECT_EQ(e->Cluster(), "default");
  EXPECT_EQ(e->Stage(), "-");
  EXPECT_EQ(e->PodName(), "-");
  EXPECT_EQ(e->ImageVersion(), "-");
  EXPECT_FALSE(e->InDRAVIK());
  EXPECT_EQ(e->HostIPV4(), "192.168.1.5");  // list order
  EXPECT_EQ(e->HostIPV6(), "");
  EXPECT_EQ(e->HostIP(), "192.168.1.5");
  EXPECT_TRUE(e->IsIPV4Only());
  EXPECT_FALSE(e->IsDualStack());
  // No name variable, no file and no eth0 address: every source is exhausted.
  EXPECT_EQ(e->IDC(), "-");
  EXPECT_EQ(e->Region(), "-");
  EXPECT_FALSE(e->IsFallow());
}

TEST_F(EnvTest, VariablesInOrder) {
  struct Case {
    const char* name;
    Vars vars;
    std::string env, brast, cluster, stage, pod, image;
  };
  // Variables a row leaves out are unset, so its remaining columns hold the defaults. The three
  // stage rows show that DRAVIK_STAGE counts only together with the platform flag, and that an
  // empty stage keeps "-".
  const std::vector<Case> cases = {
      {"empty first name falls through", {{"SERVICE_ENV", ""}, {"DRAVIK_ENV", "boxed"}}, "boxed", "-", "default", "-", "-", "-"},
      {"first wins",
       {{"SERVICE_ENV", "a"}, {"DRAVIK_ENV", "b"}, {"LOAD_SERVICE_BRAST", "s1"}, {"BRAST", "s2"}, {"DRAVIK_BRAST", "s3"}},
       "a", "s1", "default", "-", "-", "-"},
      {"later names", {{"BRAST", ""}, {"DRAVIK_BRAST", "s3"}, {"SERVICE_CLUSTER", "c1"}}, "prod", "s3", "c1", "-", "-", "-"},
      {"values unchanged", {{"MY_POD_NAME", " pod "}, {"CURRENT_VERSION", "1.2"}}, "prod", "-", "default", "-", " pod ", "1.2"},
      {"stage outside the platform", {{"DRAVIK_STAGE", "canary"}}, "prod", "-", "default", "-", "-", "-"},
      {"stage inside", {{"DRAVIK_STAGE", "canary"}, {"IS_DRAVIK_DOCKER_ENV", "1"}}, "prod", "-", "default", "canary", "-", "-"},
      {"empty stage inside", {{"DRAVIK_STAGE", ""}, {"IS_DRAVIK_DOCKER_ENV", "1"}}, "prod", "-", "default", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    auto e = Make(c.vars);
    EXPECT_EQ(e->Env(), c.env) << c.name;
    EXPECT_EQ(e->BRAST(), c.brast) << c.name;
    EXPECT_EQ(e->Cluster(), c.cluster) << c.name;
    EXPECT_EQ(e->Stage(), c.stage) << c.name;
    EXPECT_EQ(e->PodName(), c.pod) << c.name;
    EXPECT_EQ(e->ImageVersion(), c.image) << c.name;
  }
}

TEST_F(EnvTest, HostAddresses) {
  // Two addresses of each family, interleaved, tell the first from the last. The rows inside the
  // platform use the same list and must ignore it, as "inside, nothing given" shows.
  const std::vector<net2::IP> local = {Ip("10.1.2.3"), Ip("fd00::7"), Ip("10.9.9.9"), Ip("fd00::8")};
  struct Case {
    const char* name;
    Vars vars;
    bool in;
    std::string v4, v6;
    bool has4, has6;
  };
  // Text and presence are separate columns because they can differ: "host-a" is returned as text
  // but does not count as an address. Presence means only that the variable parsed, so fd00::1 in
  // MY_HOST_IP sets has4.
  const std::vector<Case> cases = {
      {"scanned, first of each family", {}, false, "10.1.2.3", "fd00::7", true, true},
      {"platform flag must be exactly 1", {{"IS_DRAVIK_DOCKER_ENV", "true"}}, false, "10.1.2.3", "fd00::7", true, true},
      {"leading space", {{"IS_DRAVIK_DOCKER_ENV", " 1"}}, false, "10.1.2.3", "fd00::7", true, true},
      {"inside, nothing given", {{"IS_DRAVIK_DOCKER_ENV", "1"}}, true, "", "", false, false},
      {"inside, not an address",
       {{"IS_DRAVIK_DOCKER_ENV", "1"}, {"MY_HOST_IP", "host-a"}}, true, "host-a", "", false, false},
      {"inside, IPv6 text in the IPv4 variable",
       {{"IS_DRAVIK_DOCKER_ENV", "1"}, {"MY_HOST_IP", "fd00::1"}}, true, "fd00::1", "", true, false},
      {"inside, both",
       {{"IS_DRAVIK_DOCKER_ENV", "1"}, {"MY_HOST_IP", "10.0.0.1"}, {"MY_HOST_IPV6", "fd00::2"}}, true, "10.0.0.1",
       "fd00::2", true, true},
  };
  for (const Case& c : cases) {
    auto e = Make(c.vars, local);
    EXPECT_EQ(e->InDRAVIK(), c.in) << c.name;
    EXPECT_EQ(e->HostIPV4(), c.v4) << c.name;
    EXPECT_EQ(e->HostIPV6(), c.v6) << c.name;
    EXPECT_EQ(e->HasIPV4(), c.has4) << c.name;
    EXPECT_EQ(e->HasIPV6(), c.has6) << c.name;
    EXPECT_EQ(e->IsDualStack(), c.has4 && c.has6) << c.name;
  }
  auto v6only = Make({}, {Ip("fd00::7")});
  EXPECT_TRUE(v6only->IsIPV6Only());
  EXPECT_EQ(v6only->HostIP(), "fd00::7");
  net2::IP mapped{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5}};
  EXPECT_EQ(Make({}, {mapped})->HostIPV4(), "10.0.0.5");  // dotted even in 16-byte form
}

TEST_F(EnvTest, IDCSources) {
  // The data-centre file is deliberately not written yet, so the checks before it exists reach the
  // address sources.
  Write("/opt/tmp/consul_agent/netsegment", "10.0.0.0/8 dcA\n");
  Write("/opt/tmp/consul_agent/netsegment6", "fd00::/8 dcB\n");
  Write("/opt/ostrel/mellic/region.json", R"({"east": ["dcA"], "north": ["dcFile"]})");
  // The variable, unchanged.
  EXPECT_EQ(Make({{"RUNTIME_IDC_NAME", " dcX "}})->IDC(), " dcX ");
  // The host address variables, then eth0's first global unicast address.
  EXPECT_EQ(Make({{"QUORV_HOST_IP", "10.1.1.1"}})->IDC(), "dcA");
  EXPECT_EQ(Make({{"QUORV_HOST_IPV6", "fd00::1"}})->IDC(), "dcB");
  // No segment holds 11.1.1.1.
  EXPECT_EQ(Make({{"QUORV_HOST_IP", "11.1.1.1"}})->IDC(), "-");
  EXPECT_EQ(Make({}, {}, {Ip("127.0.0.1"), Ip("fe80::1"), Ip("169.254.0.1"), Ip("fd00::9"), Ip("10.0.0.1")})->IDC(),
            "dcB");
  EXPECT_EQ(Make({}, {}, {Ip("127.0.0.1"), Ip("fe80::1")})->IDC(), "-");
  auto a = Make({{"QUORV_HOST_IP", "10.1.1.1"}});
  EXPECT_EQ(a->Region(), "east");

  // The data-centre file, trimmed, before the addresses; white space alone is skipped.
  Write("/opt/tmp/consul_agent/datacenter", "  dcFile \n");
  // A new object is needed here, because the one above has already cached dcA.
  auto f = Make({{"QUORV_HOST_IP", "10.1.1.1"}});
  EXPECT_EQ(f->IDC(), "dcFile");
  // The region comes from the name alone, so dcFile needs no segment of its own.
  EXPECT_EQ(f->Region(), "north");
  Write("/opt/tmp/consul_agent/datacenter", " \n\t");
  EXPECT_EQ(Make({{"QUORV_HOST_IP", "10.1.1.1"}})->IDC(), "dcA");
}

TEST_F(EnvTest, IDCIsKeptOnceFoundEvenAsDash) {
  auto e = Make({{"QUORV_HOST_IP", "10.1.1.1"}});
  // This first call is what fixes the answer, before the files below exist.
  EXPECT_EQ(e->IDC(), "-");
  EXPECT_EQ(e->Region(), "-");
  Write("/opt/tmp/consul_agent/netsegment", "10.0.0.0/8 dcA\n");
  // Either file would change the result if IDC() were resolved again: the segment to dcA, this one
  // to dcFile.
  Write("/opt/tmp/consul_agent/datacenter", "dcFile\n");
  e->Lookup().refreshIDCs();
  EXPECT_EQ(e->GetIDCFromHost("10.1.1.1"), "dcA");  // the tables move on
  EXPECT_EQ(e->IDC(), "-");                          // the cache does not
  EXPECT_EQ(e->Region(), "-");
}

TEST_F(EnvTest, FallowDataCentres) {
  // An ASSERT, since the next lines index element 3 and must not run on a shorter list.
  ASSERT_EQ(fallowIDCs().size(), 7u);
  EXPECT_TRUE(Make({{"RUNTIME_IDC_NAME", fallowIDCs()[3]}})->IsFallow());
  // Names must match whole: a listed name with one more letter is not in the set.
  EXPECT_FALSE(Make({{"RUNTIME_IDC_NAME", fallowIDCs()[3] + "x"}})->IsFallow());
}

TEST_F(EnvTest, BuiltInRegionWinsOverTheRegionFile) {
  // Takes whichever entry comes first, so the test does not depend on particular site data, only
  // on the map not being empty. If the file won, the region would read "elsewhere".
  const auto& [idc, region] = *dcToRegionMap().begin();
  Write("/opt/ostrel/mellic/region.json", "{\"elsewhere\": [\"" + idc + "\"]}");
  auto e = Make({{"RUNTIME_IDC_NAME", idc}});
  EXPECT_EQ(e->Region(), region);
}

}  // namespace
}  // namespace platform::env
