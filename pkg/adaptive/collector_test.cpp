/*
 * Drives the collector with a fake source, a fake probe and a hand-moved clock, so that every
 * expected rate can be worked out exactly. A test calls Collect once for the warm-up, changes the
 * counters, and then calls Next, which moves the clock before it collects. The default step of one
 * second makes a counter difference equal to the instant rate.
 */
#include "pkg/adaptive/collector.h"

#include "pkg/adaptive/test_fakes.h"

#include <gtest/gtest.h>

namespace adaptive {
namespace {

using testing::FakeProbe;
using testing::FakeSource;

class FixedMonitor : public NetworkMonitor {
 public:
  AdjustAction Evaluate() override { return {NetworkActionFreeze, 1.0, "rtt_high", true}; }
};

struct CollectorFixture {
  CollectorFixture() {
    source->cap = 16;
    source->running = 4;
    // Zero CPU lets a sample be all zeros when the counters stand still; tests that need a seeded
    // smoother set another value.
    probe->cpu = 0;
  }
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  base::FakeClock clock;
  Collector Make(std::shared_ptr<NetworkMonitor> monitor = nullptr, SmoothingConfig cfg = {}) {
    // Collector holds a mutex and can be neither copied nor moved, so it must be returned as a
    // fresh temporary. It also keeps a reference to this clock, so the fixture has to outlive it.
    return Collector(source, probe, std::move(monitor), cfg, clock);
  }
  Snapshot Next(Collector& c, base::Duration dt = std::chrono::seconds(1)) {
    clock.Advance(dt);
    return c.Collect(base::Background()).first;
  }
};

TEST(CollectorTest, FirstCollectionIsAWarmupWithFiguresButNoRates) {
  CollectorFixture f;
  f.source->bwQuota = 1000;
  f.source->success = 50;
  f.probe->cpu = 42;
  Collector c = f.Make(std::make_shared<FixedMonitor>());
  auto [snap, err] = c.Collect(base::Background());
  EXPECT_FALSE(err);
  EXPECT_TRUE(snap.Warmup);
  EXPECT_EQ(snap.QPS, 0);
  EXPECT_EQ(snap.BWUtil, 0);
  EXPECT_EQ(snap.CPU, 42);
  EXPECT_EQ(snap.BWQuota, 1000);
  EXPECT_EQ(snap.PoolCap, 16);
  EXPECT_EQ(snap.NetworkAction.Reason, "rtt_high");
  EXPECT_EQ(c.LastSnapshot().Timestamp, snap.Timestamp);

  f.probe->fail = true;
  CollectorFixture g;
  g.probe->fail = true;
  Collector failing = g.Make();
  auto [first, probeErr] = failing.Collect(base::Background());
  EXPECT_TRUE(probeErr);
  EXPECT_EQ(first.CPU, 0);
  // Nothing smoothed yet: a failed reading counts as full load.
  EXPECT_EQ(g.Next(failing).CPU, 100);
}

TEST(CollectorTest, AsymmetricSmoothingOfRates) {
  CollectorFixture f;
  f.probe->cpu = 10;
  Collector c = f.Make();
  c.Collect(base::Background());
  f.source->success = 100;
  EXPECT_DOUBLE_EQ(f.Next(c).QPS, 100);  // the first usable sample is taken as it is
  f.source->success += 200;
  EXPECT_DOUBLE_EQ(f.Next(c).QPS, 170);  // rising: 0.7
  Snapshot still = f.Next(c);            // standing counters: an instant 0, falling weight 0.3
  // 0.3 * 0 + 0.7 * 170 = 119.
  EXPECT_DOUBLE_EQ(still.QPS, 170 * 0.7);
  f.probe->fail = true;
  EXPECT_DOUBLE_EQ(f.Next(c).CPU, 10) << "a failed reading keeps the smoothed CPU";

  SmoothingConfig same{0.7, 0, std::chrono::milliseconds(200)};
  CollectorFixture g;
  Collector sym = g.Make(nullptr, same);
  sym.Collect(base::Background());
  g.source->success = 100;
  g.Next(sym);
  // 100 falls to 0.7 * 0 + 0.3 * 100 = 30; with the default falling weight it would be 70.
  EXPECT_DOUBLE_EQ(g.Next(sym).QPS, 30) << "EmaAlphaDown 0 falls with EmaAlpha";
}

TEST(CollectorTest, CountersGoingBackStandingTimeAndQuotas) {
  CollectorFixture f;
  f.source->bwQuota = 0;
  f.source->qpsQuota = 50;
  f.source->success = 1000;
  f.source->bytes = 1 << 20;
  Collector c = f.Make();
  c.Collect(base::Background());
  f.source->success = 10;  // restarted counter
  f.source->bytes += 4 << 20;
  Snapshot s = f.Next(c, std::chrono::seconds(2));
  EXPECT_EQ(s.QPS, 0);
  // 4 MiB over two seconds is 2 MiB per second. This non-zero bandwidth also seeds the smoother,
  // with a QPS of 0.
  EXPECT_DOUBLE_EQ(s.BW, 2 << 20);
  EXPECT_EQ(s.BWUtil, 0) << "no bandwidth quota";
  f.source->success = 110;
  Snapshot t = f.Next(c);
  // (110 - 10) / 1 s = 100, weighted 0.7 against the seeded 0.
  EXPECT_DOUBLE_EQ(t.QPS, 70) << "an instant 100 measured from the lower count, rising from 0";
  EXPECT_DOUBLE_EQ(t.QPSUtil, 70.0 / 50);

  auto [same, err] = c.Collect(base::Background());  // no time passed
  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(same.QPS, t.QPS);
  // The rates are repeated, but the timestamp is renewed.
  EXPECT_EQ(same.Timestamp, f.clock.Now());
}

TEST(CollectorTest, AllZeroSamplesLeaveTheSmootherUnset) {
  CollectorFixture f;
  Collector c = f.Make();
  c.Collect(base::Background());
  EXPECT_EQ(f.Next(c).QPS, 0);
  f.source->success = 40;
  // Had the idle sample seeded the average, this would be 0.7 * 40 = 28.
  EXPECT_DOUBLE_EQ(f.Next(c).QPS, 40) << "the first non-zero sample is taken unsmoothed";
}

}  // namespace
}  // namespace adaptive
