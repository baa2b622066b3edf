/*
 * Drives clients made by an SDK through creation, tenant activation, send passes and Close, and
 * checks them through their accessors, captured log output and counting map collectors. A test
 * usually gets a client from NewClient, casts it down to the internal record for state the
 * interface does not show, and ends its tasks with Close. Where a test needs a non-default tenant
 * active, it calls Load itself, so it decides when the sender starts. The alignment test waits for
 * real one-second passes and so takes a few seconds of wall time.
 */
#include "lib/metrics_core/client.h"

#include <gtest/gtest.h>

#include "lib/base/fmt.h"
#include "lib/metrics_core/sdk_test_util.h"
#include "testing/captured_fd.h"
#include "testing/eventually.h"

namespace metrics_core {
namespace {

using testing::WithMapCollector;

base::Time at(int64_t sec, int64_t nsec = 0) { return base::Time::Unix(sec, nsec); }

TEST(MetricsClient, SendTimesAndWindows) {
  const int64_t noon = 1767268800;  // a whole multiple of 30 s
  struct Case {
    base::Time now;
    int64_t interval;
    int64_t wantSec;
    int64_t waitNs;
  } cases[] = {
      {at(noon + 10), 30, noon + 30, 20 * 1000000000LL},
      {at(noon + 30), 30, noon + 30, 0},
      {at(noon + 30, 1), 30, noon + 60, 29999999999LL},
      {at(noon + 3, 500000000), 1, noon + 4, 500000000},
  };
  // The result is rounded up to a multiple of the interval, and an aligned time counts as its own
  // send time. One nanosecond past noon+30 therefore goes on to noon+60, a wait of 30 s less 1 ns,
  // while exactly noon+30 waits 0.
  for (const auto& c : cases) {
    auto [t, wait] = getSendTime(c.now, c.interval);
    EXPECT_EQ(t.Unix(), c.wantSec);
    EXPECT_EQ(t.Nanosecond(), 0);
    EXPECT_EQ(wait.Nanoseconds(), c.waitNs);
  }
  // Windows are half-open: noon+29 still belongs to the window that starts at noon, and noon+30
  // opens the next one.
  EXPECT_TRUE(inSameWindow(at(noon), at(noon + 29), 30));
  EXPECT_FALSE(inSameWindow(at(noon + 29), at(noon + 30), 30));
  // 105 - 30 = 75 s late, which holds two whole 30 s intervals; the remaining 15 s do not count.
  EXPECT_EQ(skippedIntervals(at(noon + 30), at(noon + 105), 30), 2);  // a tick 75 s late
  EXPECT_EQ(skippedIntervals(at(noon + 30), at(noon + 59), 30), -1);  // inside the window
  EXPECT_EQ(skippedIntervals(at(noon + 30), at(noon + 10), 30), -1);  // before it: the aligned wait
}

// Fails each lookup until active is set. The test below leaves it unset, so the client's own
// activation task gets no configuration from it and cannot race with the test's calls to Load.
struct ScriptedProvider final : apm_vendor_interface::MetricsConfigProvider {
  std::pair<std::shared_ptr<const apm_vendor_interface::MetricsConfig>, base::Error> GetConfig(
      const std::string& tenant) override {
    if (!active.load()) return {nullptr, base::Errorf("unreachable")};
    auto c = std::make_shared<apm_vendor_interface::MetricsConfig>();
    c->Tenant = tenant;
    c->IsTenantActive = true;
    return {c, nullptr};
  }
  // Atomic because the client may ask for the configuration from its activation task while the
  // test's thread holds the provider.
  std::atomic<bool> active{false};
};

// The three sets differ in precedence: an immutable tag beats the user's tag of the same key
// (region), a rewritable one yields to it (app) and otherwise fills the gap (zone). The GetTags
// value shows up in the message properties as project_id, not among the global tags.
struct TagsProvider final : apm_vendor_interface::VendorTagsProvider {
  std::optional<apm_vendor_interface::TagMap> GetImmutableTags() const override { return {{{"region", "vendor"}}}; }
  std::optional<apm_vendor_interface::TagMap> GetRewritableTags() const override {
    return {{{"zone", "vendor"}, {"app", "vendor"}}};
  }
  std::optional<apm_vendor_interface::TagMap> GetTags() const override { return {{{"_primary_brast", "svc.x"}}}; }
};

TEST(MetricsClient, GlobalTagPrecedenceOrderAndProperties) {
  auto s = NewSDK({SetVendorTagsProvider(std::make_shared<TagsProvider>()), SetVersion("v4.1.0")});
  testing_util::CapturedFd out(1);
  auto [c, err] = s->NewClient("p", {SetGlobalTags({{"k", "a"}, {"k", "b"}, {"region", "user"}}),
                                     SetGlobalTags({{"app", "user"}, {"Zed", "1"}})});
  // Restored before the assertions, since gtest prints failures to stdout and the capture would
  // swallow them.
  out.Restore();
  ASSERT_FALSE(err);
  auto* rec = dynamic_cast<client*>(c.get());
  std::vector<std::string> got;
  for (const auto& t : rec->globalTags()) got.push_back(t.Key + "=" + t.Value);
  // Of two user tags with one key the first wins, so k=a stays and k=b goes. The order is
  // byte-wise by key, which puts the capital Z of Zed ahead of app.
  EXPECT_EQ(got, (std::vector<std::string>{"Zed=1", "app=user", "k=a", "region=vendor", "zone=vendor"}));
  const std::string log = out.Text();
  EXPECT_NE(log.find("It will be overwritten by key: k, value: a"), std::string::npos) << log;
  EXPECT_NE(log.find("It will be overwritten by key: region, value: vendor"), std::string::npos) << log;
  EXPECT_EQ(rec->messageProperties(), (std::vector<std::string>{"tenant", "default", "sdk", "v4.1.0",
                                                                 "account_id", "", "project_id", "svc.x"}));
  c->Close();
}

TEST(MetricsClient, CreationRefusals) {
  auto s = NewSDK({});
  struct Case {
    std::string prefix;
    std::vector<ClientOption> opts;
    std::string err;
  } cases[] = {
      {"bad prefix", {}, "prefix \"bad prefix\" is not valid"},
      {"p", {SetTenant("bad tenant")}, "tenant \"bad tenant\" is not valid"},
      {"p", {SetGlobalTags({{"k", " v"}})}, "global tag (k= v) is not valid"},
  };
  for (auto& c : cases) {
    auto [cl, err] = s->NewClient(c.prefix, c.opts);
    EXPECT_EQ(cl, nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.err);
  }
  // A refused creation must leave nothing registered with the SDK, or the count would grow with
  // each failed call.
  EXPECT_EQ(std::static_pointer_cast<sdk>(s)->clientCount(), 0u);
}

TEST(MetricsClient, DefaultTenantIsActiveAtItsDefaultIntervalAndIntervalOptions) {
  auto s = NewSDK({});
  testing_util::CapturedFd out(2);
  // 45 is not a supported interval, so it is logged and replaced by 30.
  auto [c, err] = s->NewClient("p", {SetTimeInterval(5), SetTimeInterval(45)});
  out.Restore();
  ASSERT_FALSE(err);
  EXPECT_NE(out.Text().find("invalid interval 45s, reset to default 30s, supported intervals are "
                            "[1 5 15 30 60 300 600 900]."),
            std::string::npos)
      << out.Text();
  auto* rec = dynamic_cast<client*>(c.get());
  EXPECT_TRUE(c->IsTenantActive());
  EXPECT_EQ(rec->timeIntervalSec(), 30);  // below the default interval of the default tenant
  EXPECT_TRUE(rec->senderRunning());
  c->Close();
  EXPECT_FALSE(rec->senderRunning());
}

TEST(MetricsClient, OtherTenantWaitsForItsConfigurationAndCloseEndsEverything) {
  auto provider = std::make_shared<ScriptedProvider>();
  auto s = NewSDK({SetMetricsConfigProvider({provider})});
  auto [c, err] = s->NewClient("p", {SetTenant("t1"), SetTimeInterval(1), WithMapCollector()});
  ASSERT_FALSE(err);
  auto* rec = dynamic_cast<client*>(c.get());
  EXPECT_FALSE(c->IsTenantActive());
  EXPECT_FALSE(rec->senderRunning());
  auto conf = std::make_shared<apm_vendor_interface::MetricsConfig>();
  conf->IsTenantActive = true;
  // Load applies the configuration before it returns, so the state can be checked at once without
  // polling.
  rec->Load(conf);
  EXPECT_TRUE(c->IsTenantActive());
  EXPECT_TRUE(rec->senderRunning());
  EXPECT_EQ(rec->timeIntervalSec(), 1);
  // Switching it off ends the sender after one more pass.
  auto off = std::make_shared<apm_vendor_interface::MetricsConfig>(*conf);
  off->IsTenantActive = false;
  rec->Load(off);
  // IsTenantActive is also false while a tenant is initializing; isTenantInvalid is true just for
  // the inactive state, so it proves that Load recorded the switch-off.
  EXPECT_TRUE(rec->isTenantInvalid());
  EXPECT_FALSE(rec->senderRunning());
  c->Close();
  c->Close();
  // A closed client is never activated again.
  rec->Load(conf);
  EXPECT_FALSE(rec->senderRunning());

  // An interval below the tenant's minimum is reset to the default on activation.
  auto [low, err2] = s->NewClient("q", {SetTenant("t2"), SetTimeInterval(1)});
  ASSERT_FALSE(err2);
  auto withMin = std::make_shared<apm_vendor_interface::MetricsConfig>(*conf);
  withMin->MinIntervalInSecond = 60;
  dynamic_cast<client*>(low.get())->Load(withMin);
  EXPECT_EQ(dynamic_cast<client*>(low.get())->timeIntervalSec(), 30);
  low->Close();
}

TEST(MetricsClient, CloseMakesOneFinalPassAndMetricRegistryLimits) {
  auto last = std::make_shared<std::atomic<testing::mapCollector*>>(nullptr);
  auto s = NewSDK({SetStaticConfig({[](config::GlobalConfig& g) { g.ResourcesLimit.MaxMetricsPerClient = 3; }})});
  auto [c, err] = s->NewClient("svc", {WithMapCollector(last)});
  ASSERT_FALSE(err);
  auto [m1, e1] = c->NewMetric("latency", {});
  ASSERT_FALSE(e1);
  // Taken before b and c are made, so that the pointer is certain to be latency's collector.
  auto* collector = last->load();
  auto [dup, e2] = c->NewMetric("latency", {});
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2.Message(), "duplicate metric name: svc.latency");
  // Both still fit under the limit of 3, which shows that the refused duplicate took no slot. The
  // registry keeps them although the returned pointers are dropped here, so d is the fourth and is
  // refused.
  ASSERT_FALSE(c->NewMetric("b", {}).second);
  ASSERT_FALSE(c->NewMetric("c", {}).second);
  auto [over, e3] = c->NewMetric("d", {});
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3.Message(), "reached max limit num[3] of metrics");
  c->Close();
  // The pack comes from Close's final pass. The second Close must add none, and neither touches
  // the sends counter, which closing a single metric raises.
  EXPECT_EQ(collector->packs.load(), 1);
  c->Close();
  EXPECT_EQ(collector->packs.load(), 1);
  EXPECT_EQ(collector->sends.load(), 0);
  // Closing a metric sends its series once more and drops it from the registry.
  m1->Close();
  EXPECT_EQ(collector->sends.load(), 1);
  EXPECT_EQ(collector->packs.load(), 1);
  EXPECT_EQ(dynamic_cast<client*>(c.get())->metricNames(), 2u);
}

// Passes run at whole multiples of the interval, each stamped with its aligned point, and the
// close makes one more.
TEST(MetricsClient, SendPassesAreAlignedToTheInterval) {
  auto last = std::make_shared<std::atomic<testing::mapCollector*>>(nullptr);
  auto s = NewSDK({SetStaticConfig({[](config::GlobalConfig& g) { g.DefaultInterval = 30; }})});
  auto [c, err] = s->NewClient("p", {SetTenant("t"), SetTimeInterval(1), WithMapCollector(last)});
  ASSERT_FALSE(err);
  auto* rec = dynamic_cast<client*>(c.get());
  ASSERT_FALSE(c->NewMetric("m", {}).second);
  auto conf = std::make_shared<apm_vendor_interface::MetricsConfig>();
  conf->IsTenantActive = true;
  rec->Load(conf);
  // The sender packs on its own thread, so the test polls until three passes are recorded, with 10
  // s as the limit.
  ASSERT_TRUE(testing_util::Eventually([&] { return last->load()->times().size() >= 3; }, std::chrono::seconds(10)));
  c->Close();
  const auto times = last->load()->times();
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(times[i].Nanosecond(), 0) << i;
    // The last entry is left out of the spacing check because Close makes it whenever it is
    // called, not one interval after the pass before. Its stamp must still be a whole second.
    if (i > 0 && i + 1 < times.size()) {
      EXPECT_EQ(times[i].Unix() - times[i - 1].Unix(), 1) << i;
    }
  }
  // Bounds only how old the final stamp may be; a stamp slightly ahead of now passes too.
  EXPECT_LE(base::Now().Sub(times.back()), 2 * base::Second);
}

TEST(MetricsClient, DuplicateNamesWhenAllowedAndGcPeriods) {
  auto s = NewSDK({});
  auto [c, err] = s->NewClient("svc", {SetAllowDuplicateMetricNames(), WithMapCollector(),
                                       SetMetricsExpireDuration(600 * base::Second)});
  ASSERT_FALSE(err);
  ASSERT_FALSE(c->NewMetric("latency", {}).second);
  ASSERT_FALSE(c->NewMetric("latency", {}).second);
  auto* rec = dynamic_cast<client*>(c.get());
  // Counts names, not metrics: the two metrics share one entry.
  EXPECT_EQ(rec->metricNames(), 1u);
  // A quarter of the 600 s expiry is 150 s, which is raised to minGCInterval, 300 s.
  EXPECT_EQ(rec->gcInterval(), 300 * base::Second);
  c->Close();
  auto [d, err2] = s->NewClient("svc2", {});
  ASSERT_FALSE(err2);
  EXPECT_EQ(dynamic_cast<client*>(d.get())->gcInterval(), 6 * 3600 * base::Second);
  d->Close();
}

struct Exporter final : MetricsExporter {
  // Inside the parentheses and the move, tenant and batch mean the parameters, which hide the
  // members of the same name.
  Exporter(std::string tenant, int64_t batch) : tenant(std::move(tenant)), batch(batch) {}
  base::Error Close() override { ++closes; return nullptr; }
  int64_t GetBatchSize() override { return batch; }
  std::string GetTenant() override { return tenant; }
  base::Result<size_t> Write(std::span<const uint8_t> m) override { return m.size(); }
  std::string tenant;
  int64_t batch;
  int closes = 0;
};

TEST(MetricsClient, ExporterInstallation) {
  auto s = NewSDK({SetStaticConfig({[](config::GlobalConfig& g) { g.ResourcesLimit.MaxBatchSize = 4096; }})});
  auto [c, err] = s->NewClient("p", {SetTenant("t1")});
  ASSERT_FALSE(err);
  auto* rec = dynamic_cast<client*>(c.get());
  // An error converts to true, so the EXPECT_FALSE calls below mean that the exporter was
  // accepted.
  EXPECT_EQ(rec->setExporter(nullptr).Message(), "nil_exporter");
  EXPECT_EQ(rec->setExporter(std::make_shared<Exporter>("t2", 100)).Message(),
            "tenant mismatched. client is bound to t1 but the exporter is bound to t2");
  // Both refusals leave the client without an exporter, so a failed call changes nothing.
  EXPECT_FALSE(rec->writesToExporter());
  // An empty tenant fits any client, and a batch size of 0 falls back to the SDK's MaxBatchSize,
  // here 4096.
  auto any = std::make_shared<Exporter>("", 0);
  EXPECT_FALSE(rec->setExporter(any));
  EXPECT_TRUE(rec->writesToExporter());
  EXPECT_EQ(rec->messageSizeLimit(), 4096);
  // An installed exporter can be replaced, and the size limit follows the new one: 4096 becomes
  // 1000.
  EXPECT_FALSE(rec->setExporter(std::make_shared<Exporter>("t1", 1000)));
  EXPECT_EQ(rec->messageSizeLimit(), 1000);
  c->Close();
}

}  // namespace
}  // namespace metrics_core
