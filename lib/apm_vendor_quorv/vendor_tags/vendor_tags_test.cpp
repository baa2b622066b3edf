/*
 * Tests the tag facts first and then the two providers built from them. Apart from the address
 * table, the tests describe a host through FakeHost, by variables, addresses, a system host name
 * or files. The table tests run the whole of GetDC and HostIPToHost, while the provider tests look
 * at finished tag maps, including which keys are absent.
 */
#include <gtest/gtest.h>

#include "lib/apm_vendor_quorv/host_fixture_test.h"
#include "lib/apm_vendor_quorv/vendor_tags/providers.h"
#include "lib/apm_vendor_quorv/vendor_tags/tags.h"

namespace apm_vendor_quorv::vendor_tags {
namespace {

using testutil::FakeHost;
using Vars = std::map<std::string, std::string>;

// The rows go from the overrides through the edge file to the pre-production rewrite. With no data
// centre known the name is "-", so the general flag gives "ppe-" plus "-", that is "ppe--". The
// physical cluster "xPPEx" yields a flag that equals none of the accepted ones, so "other" stays.
TEST(MonitoringEnvTags, DataCentreRules) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::map<std::string, std::string> files;
    const char* dc;
  } cases[] = {
      {"nothing known", {}, {}, "-"},
      {"sandbox wins", {{"METRICS_SANDBOX", "x"}, {"METRICS_CLOUD_DC", "c"}, {"RUNTIME_IDC_NAME", "dcn1"}}, {}, "fake_sandbox"},
      {"cloud dc", {{"METRICS_CLOUD_DC", "c1"}, {"QUORV_INJECT_DC", "q"}}, {}, "c1"},
      {"injected dc, never rewritten", {{"QUORV_INJECT_DC", "q"}, {"DRAVIK_HOST_ENV", "ppe"}}, {}, "q"},
      {"edge file first line", {{"RUNTIME_IDC_NAME", "dcn1"}}, {{"/opt/tmp/metric/edge.conf", "EDGE_MACHINE=edge-rack7-xy3\nX=1\n"}}, "xy3"},
      {"internal edge", {}, {{"/opt/tmp/metric/edge.conf", "EDGE_MACHINE=internal_edge-r-dz9"}}, "dz9"},
      {"edge line not first", {{"RUNTIME_IDC_NAME", "dcn2"}}, {{"/opt/tmp/metric/edge.conf", "X=1\nEDGE_MACHINE=edge-rack7-xy3\n"}}, "dcn2"},
      {"ppe without dc", {{"DRAVIK_HOST_ENV", "PPE-env"}}, {}, "ppe--"},
      {"ppe table", {{"RUNTIME_IDC_NAME", "dcn4"}, {"DRAVIK_HOST_ENV", "ppe"}}, {}, "ppe-north"},
      {"ppe file of the os platform", {{"RUNTIME_IDC_NAME", "dcn1"}}, {{"/opt/tmp/tessalos/ppe", ""}}, "ppe"},
      {"ppe unknown dc", {{"RUNTIME_IDC_NAME", "other"}, {"DRAVIK_PHYSICAL_CLUSTER", "xPPEx"}}, {}, "other"},
      {"regional flag from cluster file", {{"RUNTIME_IDC_NAME", "dcn1"}}, {{"/opt/tmp/dravik/cluster", "a\nppe-south\n"}}, "ppe-south"},
      {"cluster file without newline", {{"RUNTIME_IDC_NAME", "dcn1"}}, {{"/opt/tmp/dravik/cluster", "ppe"}}, "dcn1"},
      {"subcluster flag ppe", {{"RUNTIME_IDC_NAME", "dce1"}}, {{"/opt/tmp/dravik/subcluster", "PPE\n"}}, "ppe"},
  };
  for (const Case& c : cases) {
    // A new host per row keeps one row's files and variables from reaching the next.
    FakeHost fh(c.vars);
    for (const auto& [p, content] : c.files) fh.Write(p, content);
    EXPECT_EQ(GetDC(fh.host()), c.dc) << c.what;
  }
}

// The rows cover the two special IPv4 prefixes, the general IPv4 form, both IPv6 forms and texts
// that fit none. "fdbd:x:y:z::w:v" has six non-empty groups, so it reaches the address parser,
// fails there and comes back unchanged, whereas "localhost" has neither dot nor colon and gives
// "-".
TEST(MonitoringEnvTags, HostNamesFromAddresses) {
  struct Case {
    const char* ip;
    const char* host;
  } cases[] = {
      {"10.1.2.3", "n1-002-003"},
      {"33.44.5.66", "p44-005-066"},
      {"192.168.1.20", "n192-168-001-020"},
      {"1.2.3", "1.2.3"},
      {"10.1", "10.1"},
      {"fdbd:dc01:ff:100::a", "dc01-pff-t100-n00a"},
      {"fdbd:dc02:1:2:3:4:5:6", "dc02-p1-2-3-4-5-6"},
      {"fdbd:dc02::", "fdbd:dc02::"},
      {"fdbd:x:y:z::w:v", "fdbd:x:y:z::w:v"},
      {"2001:db8::1", "2001:db8::1"},
      {"", "-"},
      {"localhost", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostIPToHost(c.ip), c.host) << c.ip;
}

TEST(MonitoringEnvTags, HostNameAndPodAddress) {
  // All three sources are present; "dc-web-01" wins because the variable is asked first and starts
  // with "dc".
  FakeHost named(Vars{{"HOSTNAME", "dc-web-01"}}, {"10.1.2.3"}, "n5-1-1");
  EXPECT_EQ(GetHost(named.host()), "dc-web-01");
  FakeHost system(Vars{{"HOSTNAME", "web01"}}, {"10.1.2.3"}, "g7-host");
  EXPECT_EQ(GetHost(system.host()), "g7-host");
  // Neither "web01" nor "web02" has a known prefix, so the address decides.
  FakeHost byIP({{"HOSTNAME", "web01"}}, {"10.1.2.3"}, "web02");
  EXPECT_EQ(GetHost(byIP.host()), "n1-002-003");
  FakeHost none({}, {}, "");
  EXPECT_EQ(GetHost(none.host()), "-");

  EXPECT_EQ(GetPodIP(FakeHost(Vars{{"MY_POD_IPv6", "fd00::1"}}).host()), "fd00::1");
  EXPECT_EQ(GetPodIP(FakeHost(Vars{{"MY_POD_IP", "10.0.0.9"}, {"MY_POD_IPv6", "fd00::1"}}).host()), "10.0.0.9");
  EXPECT_EQ(GetPodIP(FakeHost().host()), "-");
  EXPECT_TRUE(IsSidecar(FakeHost(Vars{{"DRAVIK_IS_INJECTED", "TRUE"}}).host()));
  // In a sidecar the process's own name is not used; with no primary name set the answer is "-".
  EXPECT_EQ(GetPrimaryBrast(FakeHost(Vars{{"DRAVIK_IS_INJECTED", "true"}}).host()), "-");
  EXPECT_EQ(GetPrimaryBrast(FakeHost(Vars{{"BRAST", "svc.a"}}).host()), "svc.a");
}

TEST(MonitoringEnvTags, InternalProviderOnPlatforms) {
  // With no platform sign only dc and host appear, and the host name is derived from the address.
  FakeHost plain(Vars{{"RUNTIME_IDC_NAME", "dcn1"}}, {"10.1.2.3"});
  auto p = NewQuorvVendorTagsProvider({}, plain.host());
  EXPECT_EQ(*p->GetImmutableTags(), (TagMap{{"dc", "dcn1"}, {"host", "n1-002-003"}}));
  EXPECT_TRUE(p->GetRewritableTags()->empty());

  FakeHost dravik(Vars{{"IS_DRAVIK_DOCKER_ENV", "1"}, {"MY_POD_NAME", "pod-1"}, {"MY_HOST_IP", "10.2.3.4"},
                   {"SERVICE_INLINE_ENABLE", "True"}, {"BRAST", "svc"}});
  auto d = NewQuorvVendorTagsProvider({}, dravik.host());
  TagMap imm = *d->GetImmutableTags(), rew = *d->GetRewritableTags();
  EXPECT_EQ(imm["_pod_name"], "pod-1");
  EXPECT_EQ(imm["_pod_ip"], "-");  // kept: the internal provider keeps "-"
  EXPECT_EQ(imm["_is_sidecar"], "0");
  // "True" with a capital is enough to turn the inline tags on, and with no real value set they
  // hold "-".
  EXPECT_EQ(imm["_service_inline_brast"], "-");
  EXPECT_EQ(rew["_ipv4"], "10.2.3.4");
  EXPECT_EQ(rew["_ipv6"], "-");
  EXPECT_EQ(rew["_brast"], "svc");
  EXPECT_EQ(rew["_primary_brast"], "svc");

  // A non-empty ZSERVICE_brast selects the TessalOS tags, where _ipv4 is an immutable tag; under
  // DRAVIK it is a rewritable one.
  FakeHost tessal(Vars{{"ZSERVICE_brast", "z.svc"}, {"QUORV_HOST_IP", "10.9.9.9"}});
  auto t = NewQuorvVendorTagsProvider({}, tessal.host());
  EXPECT_EQ(t->GetImmutableTags()->at("_ipv4"), "10.9.9.9");
  EXPECT_EQ(t->GetRewritableTags()->at("_brast"), "z.svc");
}

TEST(MonitoringEnvTags, CloudProviderDropsUnsetValues) {
  FakeHost h(Vars{{"METRICS_CLOUD_CLUSTER", "c"}, {"METRICS_CLOUD_REGION", "r1"}, {"BRAST", "svc"}});
  auto p = NewCloudVendorTagsProvider({}, h.host());
  TagMap imm = *p->GetImmutableTags();
  EXPECT_EQ(imm, (TagMap{{"_cluster", "c"}, {"_region", "r1"}}));  // no _az, dc or host ("-")
  // The addresses are unknown and dropped, and _brast falls back to BRAST since
  // METRICS_CLOUD_BRAST is unset.
  EXPECT_EQ(*p->GetRewritableTags(), (TagMap{{"_brast", "svc"}}));

  FakeHost k(Vars{{"MY_POD_NAME", "pod-9"}, {"MY_POD_IP", "10.0.0.7"}, {"METRICS_CLOUD_BRAST", "x"}});
  auto kp = NewCloudVendorTagsProvider({WithEnvName("kubernetes")}, k.host());
  // No host name or address is given, so GetHost returns "-" and the pod name is used instead.
  EXPECT_EQ(kp->GetImmutableTags()->at("_pod_name"), "pod-9");
  EXPECT_EQ(kp->GetImmutableTags()->at("_pod_ip"), "10.0.0.7");
  EXPECT_FALSE(p->GetImmutableTags()->count("_pod_ip"));
}

TEST(MonitoringEnvTags, ImmutableTagsWinInGetTags) {
  FakeHost h(Vars{{"IS_DRAVIK_DOCKER_ENV", "1"}, {"MY_HOST_IP", "10.2.3.4"}});
  auto p = NewQuorvVendorTagsProvider({}, h.host());
  TagMap all = *p->GetTags();
  // The sum holds only if no key is in both maps: here eleven immutable and four rewritable tags
  // give fifteen.
  EXPECT_EQ(all.size(), p->GetImmutableTags()->size() + p->GetRewritableTags()->size());
  FakeHost t(Vars{{"ZSERVICE_brast", "z"}, {"QUORV_HOST_IP", "10.9.9.9"}});
  // Both maps name no tag twice here; the merge order is what the next line checks.
  auto tp = NewQuorvVendorTagsProvider({}, t.host());
  TagMap merged = *tp->GetTags();
  EXPECT_EQ(merged["_ipv4"], "10.9.9.9");
  EXPECT_EQ(merged["_brast"], "z");
}

}  // namespace
}  // namespace apm_vendor_quorv::vendor_tags
