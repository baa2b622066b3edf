/*
 * Runs the configuration client against a fake server process on loopback that plays both the
 * router and the configuration service. Routes given as JSON decide its answers, and a journal
 * file records the requests, so the tests can check what was sent and how often. A test that needs
 * both roles starts the service first, because its port goes into the router's answer, and then
 * the router and a FakeHost. The provider helper fetches the router map during construction, so
 * lookups that follow find it filled. FakeHost supplies the environment variables and local
 * addresses that the client reads.
 */
#include "lib/apm_vendor_quorv/config_service/config_service.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/apm_vendor_quorv/config_service/records.h"
#include "lib/apm_vendor_quorv/host_fixture_test.h"
#include "testing/peer/peer.h"

namespace apm_vendor_quorv::config_service {
namespace {

using testutil::FakeHost;
using Vars = std::map<std::string, std::string>;
using J = nlohmann::json;

// The journal holds the request target with its query, so these paths serve both as route keys and
// as prefixes to count by.
constexpr const char* routerRoute = "/v2/sys_vregion/vdc_to_skorrin";
constexpr const char* intervalRoute = "/v1/tenant_interval";

// The producer name holds no comma, so the check that refuses several producers lets it pass; only
// the domain varies between tests.
std::string routerBody(const std::string& domain) {
  return R"({"code":0,"msg":"ok","result":{"vdc":"v1","producerConsul":"p.c","domains":{"configSvcDomain":")" +
         domain + R"("}}})";
}

// The fake router and configuration service of one test, on one loopback port.
class FakeRouter {
 public:
  // mkdtemp writes the final name into its argument, hence the local array and not a literal. The
  // routes file must be complete before the peer starts, and the unnamed stream closes it at the
  // end of its statement.
  explicit FakeRouter(const nlohmann::json& routes) {
    char tmpl[] = "/tmp/fake_router_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/routes.json") << routes.dump();
    std::string why;
    peer_ = testing_util::Peer::Start(
        {"/usr/bin/python3", std::string(ZELM_SOURCE_DIR) + "/testing/fake_metrics_agent/fake_router.py",
         "--routes", dir_ + "/routes.json", "--journal", dir_ + "/journal"},
        true, &why);
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
    // failed start is reported with EXPECT.
    EXPECT_TRUE(peer_) << why;
    if (peer_) peer_->set_cleanup_dir(dir_);
  }
  // The explicit http scheme matters: a bare host as router endpoint would be contacted over
  // https. domain() leaves the scheme out because composeUrl puts it in front of the domain
  // itself.
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(peer_->port()); }
  std::string domain() const { return "127.0.0.1:" + std::to_string(peer_->port()); }
  // Reads the file afresh on each call, one request per line, so the result is a snapshot of the
  // requests logged so far.
  std::vector<std::string> journal() const {
    std::ifstream in(dir_ + "/journal");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Compares only the start of each line: "/v1/tenant_interval?tenantNames=t1" counts for
  // "/v1/tenant_interval", whatever the query is.
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const auto& l : journal()) n += l.rfind(path, 0) == 0;
    return n;
  }

 private:
  std::string dir_;
  std::unique_ptr<testing_util::Peer> peer_;
};

// A provider on the fake router, fetching the router at once.
std::shared_ptr<QuorvMetricsConfigProvider> provider(FakeHost& h, const FakeRouter& r,
                                                     std::chrono::nanoseconds timeout = defaultTimeOut) {
  std::string ep = r.endpoint();
  return NewQuorvMetricConfigProvider({[ep, timeout](config& c) {
                                        c.routers.normal = ep;
                                        // Without this the fetch runs in the background, and a
                                        // test reading the router map right after construction
                                        // could still see it empty.
                                        c.initSync = true;
                                        c.timeout = timeout;
                                      }},
                                      h.host());
}

// The router answers with status 500 but a usable body, and the client must go by the body. The
// space and the ampersand in the data centre name check that it cannot break up the query string.
TEST(MonitoringConfigService, StatusFiveHundredWithValidBodyIsAccepted) {
  FakeRouter svc(J{{intervalRoute, {{"status", 200}, {"body", R"({"code":0,"result":[{"tenant":"t1","intervalInSec":7}]})"}}}});
  FakeRouter router(J{{routerRoute, {{"status", 500}, {"body", routerBody(svc.domain())}}}});
  FakeHost h(Vars{{"RUNTIME_IDC_NAME", "dc a&b"}});
  auto p = provider(h, router);
  EXPECT_EQ(p->clientForTest().routerMapForTest().at("configSvcDomain"), svc.domain());
  auto [cfg, err] = p->GetConfig("t1");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(*cfg->MinIntervalInSecond, 7);
  EXPECT_EQ(*cfg->Tenant, "t1");
  // Query values are percent-encoded.
  EXPECT_EQ(router.journal().at(0), std::string(routerRoute) + "?vdc=dc%20a%26b");
  EXPECT_EQ(svc.journal().at(0), std::string(intervalRoute) + "?tenantNames=t1");
  // Cached: no second request.
  EXPECT_EQ(p->GetConfig("t1").first, cfg);
  EXPECT_EQ(svc.count(intervalRoute), 1u);
}

TEST(MonitoringConfigService, UnlistedTenantFailsAndIsNotCached) {
  FakeRouter svc(J{{intervalRoute, {{"body", R"({"result":[{"tenant":"other","intervalInSec":5}]})"}}}});
  FakeRouter router(J{{routerRoute, {{"body", routerBody(svc.domain())}}}});
  FakeHost h;
  auto p = provider(h, router);
  for (int i = 0; i < 2; i++) {
    // Both rounds must reach the service, so a failed lookup leaves nothing in the cache that
    // would answer the second one.
    auto [cfg, err] = p->GetConfig("t1");
    EXPECT_EQ(cfg, nullptr);
    EXPECT_EQ(err.Message(),
              "didn't find any configurations for this tenant: t1, make sure you provided the correct tenant name");
  }
  EXPECT_EQ(p->cachedForTest(), 0u);
  EXPECT_EQ(svc.count(intervalRoute), 2u);  // asked again
  // "default" is answered without a request, with one shared record.
  EXPECT_EQ(p->GetConfig("default").first, p->GetConfig("default").first);
  EXPECT_EQ(*p->GetConfig("default").first->MinIntervalInSecond, 30);
  EXPECT_EQ(svc.count(intervalRoute), 2u);
}

TEST(MonitoringConfigService, BadRouterAnswers) {
  struct Case {
    const char* what;
    std::string body;
    const char* err;
  } cases[] = {
      {"empty", "", "failed to get the domain info, body is empty"},
      {"bad json", "{not json", "failed to unmarshal router response: "},
      {"wrong type", R"({"code":"x"})", "failed to unmarshal router response: json: cannot unmarshal string"},
      {"null result", R"({"code":0,"result":null})", "retrieved an invalid result: <nil> for dc: -"},
  };
  for (const Case& c : cases) {
    FakeRouter router(J{{routerRoute, {{"body", c.body}}}});
    FakeHost h;
    auto p = provider(h, router);
    // The provider's construction returns no error, so the fetch is repeated here to get at its
    // message.
    base::Error err = p->clientForTest().initRouterMap();
    ASSERT_TRUE(err) << c.what;
    // Only the start is compared, so a row may stop before the part of the message that it does
    // not pin down.
    EXPECT_EQ(err.Message().rfind(c.err, 0), 0u) << c.what << ": " << err.Message();
    EXPECT_TRUE(p->clientForTest().routerMapForTest().empty()) << c.what;
  }
}

TEST(MonitoringConfigService, RouterWithoutDomainsRefetchesAndFails) {
  FakeRouter router(J{{routerRoute, {{"body", R"({"result":{"vdc":"v9","producerConsul":"p"}})"}}}});
  FakeHost h;
  auto p = provider(h, router);
  // The two entries are the vdc and the producer; the service domain is absent, which is what
  // makes each interval lookup below ask the router again.
  EXPECT_EQ(p->clientForTest().routerMapForTest().size(), 2u);
  for (int i = 0; i < 2; i++) {
    auto [interval, err] = p->clientForTest().getMinInterval("t");
    EXPECT_EQ(err.Message(), "empty domain");
    // The default interval comes back together with the error, so a caller always has a usable
    // number.
    EXPECT_EQ(interval, 30);
  }
  EXPECT_EQ(router.count(routerRoute), 3u);  // the start, then once per lookup
  EXPECT_EQ(p->GetProducerDC().first, "v9");
}

TEST(MonitoringConfigService, SlowAndRefusedRoutersTimeOut) {
  FakeRouter slow(J{{routerRoute, {{"body", routerBody("x")}, {"delay", 3}}}});
  FakeHost h;
  auto start = std::chrono::steady_clock::now();
  // Three tries cut off at 300 ms with two pauses of 100 ms take about 1.1 s (3 * 300 + 2 * 100),
  // well under the 3 s limit checked below.
  auto p = provider(h, slow, std::chrono::milliseconds(300));
  EXPECT_TRUE(p->clientForTest().routerMapForTest().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(slow.count(routerRoute), 3u);  // three tries

  auto refused = NewQuorvMetricConfigProvider({[](config& c) {
                                                c.routers.normal = "http://127.0.0.1:1";
                                                c.initSync = true;
                                              }},
                                              h.host());
  auto [producer, err] = refused->GetProducer();
  EXPECT_TRUE(err);
  // A fallback producer name accompanies the error when the router cannot be reached.
  EXPECT_EQ(producer, "inf.skorrin.producer");
}

TEST(MonitoringConfigService, NoRouterConfiguredFetchesNothing) {
  FakeHost h;
  auto p = NewQuorvMetricConfigProvider({}, h.host());
  EXPECT_EQ(p->clientForTest().routerURL(), "");
  auto [cfg, err] = p->GetConfig("t");
  EXPECT_EQ(cfg, nullptr);
  EXPECT_EQ(err.Message(), "no router endpoint is configured");
  FakeHost configured(Vars{{"METRICS_ROUTER_ENDPOINT", "127.0.0.1:1"}, {"RUNTIME_IDC_NAME", "d1"}});
  // No initSync here: only the composed address is checked, and the 1 ms timeout keeps the
  // background fetch short.
  auto q = NewQuorvMetricConfigProvider({[](config& c) { c.timeout = std::chrono::milliseconds(1); }},
                                        configured.host());
  EXPECT_EQ(q->clientForTest().routerURL(),
            "https://127.0.0.1:1/v2/sys_vregion/vdc_to_skorrin?vdc=d1");
}

// Of the four entries, the null one and the one with a host name are dropped, and the IPv6 address
// gets brackets before its port. The host with only an IPv4 address also loses the IPv6 endpoint.
TEST(MonitoringConfigService, ProducerEndpoints) {
  FakeRouter svc(J{{"/v1/consul_nodes_info",
                   {{"body", R"({"result":[{"Host":"10.0.0.1","Port":9000},null,{"Host":"fdbd::1","Port":9000},{"Host":"name.local","Port":1}]})"}}}});
  FakeRouter router(J{{routerRoute, {{"body", routerBody(svc.domain())}}}});
  FakeHost dual(Vars{}, {"10.1.1.1", "fd00::5"});
  auto p = provider(dual, router);
  auto [eps, err] = p->GetProducerEndpoints();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(eps, (std::vector<std::string>{"10.0.0.1:9000", "[fdbd::1]:9000"}));
  FakeHost v4(Vars{}, {"10.1.1.1"});
  auto p4 = provider(v4, router);
  EXPECT_EQ(p4->GetProducerEndpoints().first, (std::vector<std::string>{"10.0.0.1:9000"}));

  FakeRouter multi(J{{routerRoute, {{"body", R"({"result":{"producerConsul":"a,b","domains":{"configSvcDomain":"x"}}})"}}}});
  auto pm = provider(dual, multi);
  EXPECT_EQ(pm->GetProducerEndpoints().second.Message(),
            "this api: /v1/consul_nodes_info does not support multi-producers: a,b");
}

// A path without a leading slash gets one, and the key is repeated for each value. An empty value
// list is an error, not a URL without a query.
TEST(MonitoringConfigService, ComposeUrl) {
  EXPECT_EQ(composeUrl(false, "d", "p", "k", {"a", "b"}).first, "http://d/p?k=a&k=b");
  EXPECT_EQ(composeUrl(true, "d", "/p", "k", {"a b"}).first, "https://d/p?k=a%20b");
  EXPECT_EQ(composeUrl(false, "", "/p", "k", {"a"}).second.Message(), "empty domain");
  EXPECT_EQ(composeUrl(false, "d", "/p", "k", {}).second.Message(), "invalid value");
}

TEST(MonitoringConfigService, RecordsDecodeCaseInsensitivelyAndPrint) {
  RouterResponse r;
  ASSERT_FALSE(Unmarshal(R"({"CODE":3,"Result":{"VDC":"v","DOMAINS":{"configsvcdomain":"c"}},"extra":[1]})", r));
  EXPECT_EQ(r.Code, 3);
  EXPECT_EQ(r.Result->Vdc, "v");
  EXPECT_EQ(r.Result->domains->ConfigSvcDomain, "c");
  EXPECT_EQ(RouterResponse{}.String(), R"({"code":0,"msg":"","result":null})");
  TenantIntervalResponse t;
  // A fraction is refused and not cut down to 1.
  EXPECT_TRUE(Unmarshal(R"({"result":[{"intervalInSec":1.5}]})", t));
  std::string deep(100000, '[');
  EXPECT_TRUE(Unmarshal(deep, t));  // unbalanced and deep: refused without a crash
  // This text is balanced, so it parses with the deep levels dropped; it then fails because the
  // list's first element is an array where a node object is expected.
  std::string nested = std::string(5000, '[') + std::string(5000, ']');
  ConsulNodeResponse c;
  EXPECT_TRUE(Unmarshal(R"({"result":)" + nested + "}", c));
}

}  // namespace
}  // namespace apm_vendor_quorv::config_service
