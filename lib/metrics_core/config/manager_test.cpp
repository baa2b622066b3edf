/*
 * Drives the manager with scripted providers and recording listeners. Two cases inject a fake
 * clock and move it by hand to age the cache, while the refresh task, which waits in real time for
 * 30 minutes, stays out of the way; they call GetConfig and refreshOnce directly. The third
 * shortens the real interval and lets the task itself do the work.
 */
#include "lib/metrics_core/config/manager.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/base/fmt.h"
#include "testing/captured_fd.h"

namespace metrics_core::config {
namespace {

using apm_vendor_interface::MetricsConfig;

// Answers with a configuration built by `make`, or fails while `fail` is set; counts its calls.
struct Scripted final : apm_vendor_interface::MetricsConfigProvider {
  std::function<MetricsConfig()> make;
  // Atomic, like the counter below, because the refresh task may call GetConfig while the test
  // thread reads or sets them.
  std::atomic<bool> fail{false};
  std::atomic<int> calls{0};
  std::pair<MetricsConfigPtr, base::Error> GetConfig(const std::string&) override {
    // Counted before the failure check, so failed calls are included.
    ++calls;
    if (fail) return {nullptr, base::Errorf("boom")};
    return {std::make_shared<MetricsConfig>(make()), nullptr};
  }
};

// The single GetConfig overrides the function of both bases, and public inheritance lets the
// manager's dynamic cast find the service side.
struct ServiceProvider final : apm_vendor_interface::MetricsConfigProvider, MetricsConfigService {
  std::string Description() override { return "svc"; }
  std::pair<MetricsConfigPtr, base::Error> GetConfig(const std::string&) override {
    return {std::make_shared<MetricsConfig>(), nullptr};
  }
};

struct Listener final : ConfigListener {
  explicit Listener(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  std::string GetTenant() const override { return "t"; }
  void Load(const MetricsConfigPtr& c) override {
    // An absent flag is logged as "off", the same as false.
    log->push_back(name + ":" + (c->IsTenantActive && *c->IsTenantActive ? "on" : "off"));
  }
  std::vector<std::string>* log;
  std::string name;
};

std::shared_ptr<Scripted> answering(std::optional<bool> active, std::optional<int64_t> interval,
                                    std::optional<std::map<std::string, std::string>> extras = {}) {
  auto p = std::make_shared<Scripted>();
  // Captures by copy, since the function outlives the arguments of this call.
  p->make = [=] {
    MetricsConfig c;
    // The manager fills in the tenant that was asked for, so this text must not show up in a
    // merged result.
    c.Tenant = "ignored";
    c.IsTenantActive = active;
    c.MinIntervalInSecond = interval;
    c.Extras = extras;
    return c;
  };
  return p;
}

TEST(MetricsConfigManager, MergesProvidersInOrderAndCaches) {
  base::FakeClock clock;
  MetricsConfigProviderManager m({[&](managerConfig& c) { c.clock = &clock; }});
  EXPECT_EQ(m.GetConfig("t").second.Message(), "metrics config provider manager has no available config providers");

  // The provider that fails is registered first, so its index in the warning is 0, and its
  // interval of 5 must not reach the result. The silent one comes last to show that unset fields
  // do not erase earlier values.
  auto failing = answering(true, 5);
  failing->fail = true;
  auto inactive = answering(false, std::nullopt, std::map<std::string, std::string>{{"a", "1"}});
  auto active = answering(true, 30, std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}});
  auto silent = answering(std::nullopt, std::nullopt);
  m.RegisterConfigServiceProvider(failing);
  m.RegisterConfigServiceProvider(inactive);
  m.RegisterConfigServiceProvider(active);
  m.RegisterConfigServiceProvider(silent);
  m.RegisterConfigServiceProvider(active);  // already there
  testing_util::CapturedFd out(1);
  auto [c, err] = m.GetConfig("t");
  // Restored before the checks, so that their own messages are not swallowed by the capture.
  out.Restore();
  ASSERT_FALSE(err);
  EXPECT_EQ(*c->Tenant, "t");
  EXPECT_TRUE(*c->IsTenantActive);
  EXPECT_EQ(*c->MinIntervalInSecond, 30);
  EXPECT_EQ(*c->Extras, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  EXPECT_NE(out.Text().find("failed to get the config from provider 0: boom"), std::string::npos) << out.Text();
  // Registered twice but asked once.
  EXPECT_EQ(active->calls.load(), 1);

  clock.Advance(600 * base::Second);
  EXPECT_EQ(m.GetConfig("t").first, c);  // the same object within 30 minutes
  EXPECT_EQ(active->calls.load(), 1);
  // 600 s and 1200 s make exactly 1800 s, which is no longer below the lifetime, so a new object
  // is merged even though its values are the same.
  clock.Advance(1200 * base::Second);
  EXPECT_NE(m.GetConfig("t").first, c);
  EXPECT_EQ(active->calls.load(), 2);

  // With the entry expired and every provider failing, the lookup must report an error and not
  // fall back on the old object.
  for (auto* p : {failing.get(), inactive.get(), active.get(), silent.get()}) p->fail = true;
  clock.Advance(1800 * base::Second);
  EXPECT_EQ(m.GetConfig("t").second.Message(), "all config provider doesn't work");
  EXPECT_EQ(m.GetConfigService(), nullptr);
  auto svc = std::make_shared<ServiceProvider>();
  m.RegisterConfigServiceProvider(svc);
  EXPECT_EQ(m.GetConfigService(), svc);
}

TEST(MetricsConfigManager, RefreshNotifiesListenersOnlyOnChange) {
  // Declared before the manager, which keeps a pointer to it and so must be destroyed first.
  base::FakeClock clock;
  MetricsConfigProviderManager m({[&](managerConfig& c) { c.clock = &clock; }});
  std::atomic<bool> on{false};
  auto p = std::make_shared<Scripted>();
  p->make = [&] {
    MetricsConfig c;
    c.IsTenantActive = on.load();
    return c;
  };
  m.RegisterConfigServiceProvider(p);
  m.refreshOnce();  // no listeners: nothing asked
  EXPECT_EQ(p->calls.load(), 0);
  std::vector<std::string> log;
  auto a = std::make_shared<Listener>(&log, "a");
  auto b = std::make_shared<Listener>(&log, "b");
  m.RegisterListener(a);
  m.RegisterListener(b);
  // Fills the cache. Without it the first pass would have nothing to compare with and would call
  // the listeners.
  ASSERT_FALSE(m.GetConfig("t").second);
  // Expires the entry; otherwise the pass would get the cached object back and never ask the
  // provider.
  clock.Advance(1800 * base::Second);
  m.refreshOnce();  // the same answer: no listener runs
  EXPECT_TRUE(log.empty());
  on = true;
  clock.Advance(1800 * base::Second);
  m.refreshOnce();
  EXPECT_EQ(log, (std::vector<std::string>{"a:on", "b:on"}));
}

TEST(MetricsConfigManager, RefreshTaskRunsOnItsPeriodAndStopsOnce) {
  auto p = answering(true, 1);
  MetricsConfigProviderManager m({[](managerConfig& c) {
    c.refreshInterval = 10 * base::Millisecond;
    // With a zero lifetime no entry is ever fresh, so each pass reaches the provider and the
    // counter shows that the task is running.
    c.cacheLivetime = base::Duration(0);
  }});
  m.RegisterConfigServiceProvider(p);
  std::vector<std::string> log;
  auto l = std::make_shared<Listener>(&log, "l");
  m.RegisterListener(l);
  // Waits for two passes, giving up after 500 sleeps of 5 ms, about 2.5 s.
  for (int i = 0; i < 500 && p->calls.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(p->calls.load(), 2);
  testing_util::CapturedFd out(1);
  m.Stop();
  // Finds no thread to join and logs nothing, so the exact comparison below expects a single line.
  m.Stop();
  out.Restore();
  const std::string text = out.Text();
  EXPECT_EQ(text, "[Metrics(v4)] metrics config provider manager gracefully exited\n");
  EXPECT_FALSE(m.GetConfig("t").second);  // lookups still work
}

}  // namespace
}  // namespace metrics_core::config
