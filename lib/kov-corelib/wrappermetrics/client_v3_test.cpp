#include "lib/kov-corelib/wrappermetrics/client_v3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/kov-corelib/metric/definitions.h"
#include "lib/metrics_core/options.h"
#include "lib/metrics_core/sdk.h"
#include "testing/eventually.h"
#include "testing/fake_metrics_agent/fake_metrics_agent.h"

namespace kov_corelib::wrappermetrics {
namespace {

namespace fma = testing_util::fake_metrics_agent;

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Every byte the agent received so far, all datagrams in a row.
std::string received(fma::FakeMetricsAgent& agent) {
  std::string all;
  for (const auto& d : agent.Datagrams()) all += unhex(d.value("hex", ""));
  return all;
}

// The whole table pre-created through the version-3 facade over an SDK client that sends to the
// fake metrics agent; emits by tag pairs reach the agent under the prefixed names.
TEST(CoreLibMetricsV3, PreCreationAndEmitsReachTheAgent) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corelib_v3_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string sock = (dir / "metric_seqpacket.sock").string();
  fma::Options opts;
  opts.seqpacket = sock;
  opts.lifetimeSeconds = 60;
  std::string why;
  auto agent = fma::FakeMetricsAgent::Start(opts, &why);
  ASSERT_NE(agent, nullptr) << why;

  SetStateForTest(false, "v3");
  auto sdk = metrics_core::NewSDK({metrics_core::SetStaticConfig({[&](metrics_core::config::GlobalConfig& g) {
    g.DefaultInterval = 1;
    g.Exporting.DefaultTransport.Addrs = sock;
    g.Exporting.DefaultTransport.Network = "unixpacket";
  }})});
  auto [core, err] = sdk->NewClient("kov.corelib", {metrics_core::SetTimeInterval(1)});
  ASSERT_FALSE(err);
  auto v3 = std::make_shared<ClientV3>(metrics::v3::NewClient(core), "kov.corelib");
  WrapMetricsClient c(v3, "kov.corelib");
  c.PreRegisterMetrics();
  EXPECT_TRUE(v3->recorded().empty());
  EXPECT_EQ(v3->priorities().size(), kov_corelib::metric::definitions().size());
  EXPECT_EQ(v3->priorities().at("invoke"), MetricPriority::P0);
  // A second pre-creation finds the cached metric and asks the facade for nothing.
  EXPECT_FALSE(c.PreCreateMetricDirectly("invoke", kov_corelib::metric::definitions().at("invoke")));
  EXPECT_TRUE(v3->recorded().empty());

  EXPECT_FALSE(c.EmitCounter("invoke.retry", int64_t{2}, {{"endpoint", "e1"}, {"client", "c1"}}));
  EXPECT_FALSE(c.EmitTimer("resolve.latency", base::Duration(1500000), {{"client", "c1"}, {"endpoint", "e1"}}));
  EXPECT_FALSE(c.EmitStore("down.node.num", 2.5, {{"client", "c1"}}));
  EXPECT_EQ(c.EmitCounter("invoke.retry", int64_t{1}, {{"zone", "z"}}).Message(), "undefined tag name: zone");
  EXPECT_EQ(c.EmitCounter("never.defined", int64_t{1}, {}).Message(), "metric never.defined is not created");

  std::string bytes;
  EXPECT_TRUE(testing_util::Eventually(
      [&] {
        bytes = received(*agent);
        return bytes.find("kov.corelib.invoke.retry") != std::string::npos &&
               bytes.find("kov.corelib.resolve.latency") != std::string::npos &&
               bytes.find("kov.corelib.down.node.num") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << bytes.size() << " bytes received";
  EXPECT_NE(bytes.find("e1"), std::string::npos);
  c.Close();
  agent.reset();
  std::filesystem::remove_all(dir);
}

// A name the SDK refuses comes back from the facade as the no-op metric, without an error:
// emits through it go nowhere and report nothing.
TEST(CoreLibMetricsV3, RefusedNamesAreNoOpMetrics) {
  auto sdk = metrics_core::NewSDK({});
  auto [core, err] = sdk->NewClient("kov.corelib.v3", {});
  ASSERT_FALSE(err);
  auto v3 = std::make_shared<ClientV3>(metrics::v3::NewClient(core), "kov.corelib.v3");
  EXPECT_FALSE(v3->newMetric("bad name\x01", {"node"}, true, {"avg"}));
  EXPECT_FALSE(v3->emitCounter("bad name\x01", int64_t{1}, {{"node", "n"}}));
  v3->close();
}

}  // namespace
}  // namespace kov_corelib::wrappermetrics
