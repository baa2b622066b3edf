/*
 * Tests the global metric slot, first on one thread and then with readers emitting during swaps.
 * The slot outlives each test, so both begin and end with InitMetricHook to leave the discarding
 * sink installed. CountingMetrics tells a forwarded emit from a discarded one by its counter and
 * its error.
 */
#include "lib/plindra/sdk/metric_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace plindra::sdk {
namespace {

class CountingMetrics : public trace::MetricAPI {
 public:
  std::atomic<int> counters{0};
  base::Error err = base::New("sink failed");
  base::Error EmitCounter(std::string_view, const trace::MetricValue&,
                          const std::vector<metrics_core::T>&) override {
    counters++;
    return err;
  }
  base::Error EmitStore(std::string_view, const trace::MetricValue&,
                        const std::vector<metrics_core::T>&) override {
    return {};
  }
  base::Error EmitTimer(std::string_view, const trace::MetricValue&,
                        const std::vector<metrics_core::T>&) override {
    return {};
  }
};

TEST(MetricHookTest, StartUpStateAndReplacement) {
  InitMetricHook();
  EXPECT_TRUE(kvMetricCliMap().empty());
  std::shared_ptr<metricClient> first = GlobalMetricsCli();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->EmitCounter("c", int64_t{1}, {}));
  EXPECT_FALSE(first->EmitTimer("t", 1.5, {{"k", "v"}}));

  auto sink = std::make_shared<CountingMetrics>();
  sdk::SetGlobalMetric(sink);
  std::shared_ptr<metricClient> second = GlobalMetricsCli();
  EXPECT_NE(first, second);
  EXPECT_EQ(second->EmitCounter("c", int64_t{1}, {}), sink->err);  // passed through unchanged
  EXPECT_EQ(sink->counters.load(), 1);
  EXPECT_FALSE(first->EmitCounter("c", int64_t{1}, {}));  // the old wrapper still works
  // Still 1: the first wrapper keeps its own discarding sink and does not follow the slot.
  EXPECT_EQ(sink->counters.load(), 1);

  sdk::SetGlobalMetric(nullptr);  // never leaves the slot wrapping nothing
  EXPECT_FALSE(GlobalMetricsCli()->EmitCounter("c", int64_t{1}, {}));
  InitMetricHook();
}

TEST(MetricHookTest, SwapWhileReadersEmit) {
  InitMetricHook();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The local pointer keeps this wrapper alive through the emit, even if the slot is
        // replaced meanwhile.
        auto cli = GlobalMetricsCli();
        (void)cli->EmitStore("s", int64_t{2}, {});
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The explicit base-pointer type is needed because the two branches' shared_ptr types do not
    // convert to each other.
    sdk::SetGlobalMetric(i % 2 ? std::shared_ptr<trace::MetricAPI>(std::make_shared<CountingMetrics>())
                          : std::make_shared<emptyMetrics>());
  }
  // Must come before the joins, or the readers would loop forever.
  stop = true;
  for (auto& t : readers) t.join();
  InitMetricHook();
}

}  // namespace
}  // namespace plindra::sdk
