/*
 * Checks what each kind of reservoir reports after a series of merges: counter, rate, store,
 * delta, summary timer, histogram and CKMS timer. A test builds a reservoir from a first Value,
 * which already counts as data, merges more Values into it, and compares the numbers that values()
 * returns. Because values() also closes the reporting window for everything but the counter's
 * total, the order of merge and values() calls is part of each expectation. The quantile tests
 * compare estimates with exactly sorted data, and the last test runs merges and reports on
 * different threads.
 */
#include "lib/metrics_core/reservoir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "lib/metrics_core/ckms.h"
#include "lib/metrics_core/summary.h"

namespace metrics_core {
namespace {

const double inf = std::numeric_limits<double>::infinity();

// The empty suffix matters: merge() refuses a Value whose suffix or type differs from the
// reservoir's own, so helpers and reservoirs must agree on it.
Value counter(int64_t n) { return WithSuffix("").IncrCounter(n); }

std::unique_ptr<reservoir> make(const Value& v) {
  auto r = newReservoir(v);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Reads only the first reported value, which holds the whole field list when compatTimer is off.
// An empty report becomes an empty vector, so a missing report can be compared like any other
// result.
std::vector<double> nums(const std::vector<value>& vs) {
  return vs.empty() ? std::vector<double>{} : vs[0].values;
}

TEST(Reservoirs, CountersRatesStoresAndDeltas) {
  // A counter is cumulative and keeps its previous report as the last value.
  auto c = make(counter(3));
  EXPECT_TRUE(c->merge(WithSuffix("").IncrCounterf(2.5)));
  EXPECT_FALSE(c->merge(WithSuffix("").Store(1)));  // another type: the next node's value
  EXPECT_FALSE(c->merge(WithSuffix("x").IncrCounter(1)));
  EXPECT_EQ(nums(c->values()), std::vector<double>{5.5});
  // A second read without a merge gives 5.5 again, since a counter's total is not reset by
  // reporting.
  EXPECT_EQ(nums(c->values()), std::vector<double>{5.5});
  EXPECT_EQ(c->getType(), CounterType);

  Value r0 = WithSuffix("").Incr(60);
  // The rate is the sum divided by the interval: 60 / 30 = 2. The read drains the sum, so the next
  // one gives 0 rather than an empty report.
  r0.interval = 30;
  auto r = make(r0);
  EXPECT_EQ(nums(r->values()), std::vector<double>{2});
  EXPECT_EQ(nums(r->values()), std::vector<double>{0});

  auto s = make(WithSuffix("").Store(7));
  s->merge(WithSuffix("").Store(9));
  EXPECT_EQ(nums(s->values()), std::vector<double>{9});
  // A store reports only when something was merged since the last read; the later value, 9, had
  // replaced 7.
  EXPECT_TRUE(s->values().empty());
  // An infinite value is still reported, but as 0.
  s->merge(WithSuffix("").Storef(-inf));
  EXPECT_EQ(nums(s->values()), std::vector<double>{0});

  Value d0 = WithSuffix("").Add(100);
  d0.interval = 10;
  auto d = make(d0);
  // The three fields are the window's delta, that delta over the interval, and the running total:
  // 100, 100 / 10, 100. After 50 more they are 50, 5 and 150, so only the total survives a read.
  EXPECT_EQ(nums(d->values()), (std::vector<double>{100, 10, 100}));
  d->merge(WithSuffix("").Add(50));
  EXPECT_EQ(nums(d->values()), (std::vector<double>{50, 5, 150}));

  Value bad = WithSuffix("").IncrMeter(1);
  EXPECT_EQ(newReservoir(bad).err().Message(), "wrong metric type");
}

TEST(Reservoirs, ReportInitialValueFlag) {
  Value v = counter(4);
  v.reportInitialValue = true;
  auto c = make(v);
  EXPECT_TRUE(c->reportLastValues());
  // With the flag set, the last value of a counter that has not reported yet is 0, the baseline
  // for its first 4. The request is answered once and is then off.
  EXPECT_EQ(nums(c->getLastValues()), std::vector<double>{0});
  EXPECT_FALSE(c->reportLastValues());
  c->values();
  c->merge(counter(1));
  c->values();
  // The two reads before this gave 4 and then 5, so the last value asked for here is the earlier
  // report, 4.
  c->setReportLastValues();
  EXPECT_TRUE(c->reportLastValues());
  EXPECT_EQ(nums(c->getLastValues()), std::vector<double>{4});
}

TEST(Reservoirs, SummaryWindowStatisticsAndCompatibleNames) {
  timerOption vec = defaultTimerOps();
  vec.compatTimer = false;
  summaryRes s("", TimerType, &vec);
  for (int n : {4, 1, 3, 2}) s.merge(WithSuffix("").Observe(n));
  // Field order is min, max, avg, sum, counter, pct50, pct90, pct95, pct99, pct999. Sorted, the
  // samples are 1, 2, 3, 4, and pct50 takes index 4 x 0.5 = 2, which holds 3.
  EXPECT_EQ(nums(s.values()), (std::vector<double>{1, 4, 2.5, 10, 4, 3, 4, 4, 4, 4}));
  EXPECT_TRUE(s.values().empty());
  for (int n = 1; n <= 10; ++n) s.merge(WithSuffix("").Observe(n));
  auto ten = nums(s.values());
  // Index 10 x 0.5 = 5 of the sorted 1..10 holds 6; this also shows that the first window's
  // samples are gone.
  EXPECT_EQ(ten[5], 6);
  EXPECT_EQ(ten[6], 10);
  EXPECT_EQ(ten[9], 10);

  timerOption compat = defaultTimerOps();
  // Both spellings must give the same names: a trailing dot is not doubled, and an empty suffix
  // adds no leading dot.
  for (std::string suffix : {"latency", "latency."}) {
    summaryRes c(suffix, TimerType, &compat);
    c.merge(WithSuffix(suffix).Observe(5));
    auto vs = c.values();
    ASSERT_EQ(vs.size(), 10u);
    EXPECT_EQ(vs[0].suffix, "latency.min");
    EXPECT_EQ(vs[9].suffix, "latency.pct999");
    EXPECT_EQ(vs[0].type, StoreType);
  }
  summaryRes bare("", TimerType, &compat);
  bare.merge(WithSuffix("").Observe(5));
  EXPECT_EQ(bare.values()[4].suffix, "counter");

  timerOption filtered = defaultTimerOps();
  // The filter sees the bare field name, and the fields it accepts keep their usual order, avg
  // before pct99.
  filtered.timerFieldFilter = [](std::string_view n) { return n == "pct99" || n == "avg"; };
  summaryRes f("", TimerType, &filtered);
  f.merge(WithSuffix("").Observe(5));
  auto fv = f.values();
  ASSERT_EQ(fv.size(), 2u);
  EXPECT_EQ(fv[0].suffix, "avg");
  EXPECT_EQ(fv[1].suffix, "pct99");
}

TEST(Reservoirs, SummaryKeepsCapacityPlusOneSamples) {
  timerOption opt = defaultTimerOps();
  opt.compatTimer = false;
  summaryRes s("", TimerType, &opt);
  // The first 2049 values are 1000..3048, then 951 small ones that only the statistics see.
  for (int i = 0; i < 2049; ++i) s.merge(WithSuffix("").Observe(1000 + i));
  // These bring the count to 2049 + 951 = 3000 and the minimum to 0, yet leave the percentiles
  // alone because the sample store is already full.
  for (int i = 0; i < 951; ++i) s.merge(WithSuffix("").Observe(i));
  auto v = nums(s.values());
  EXPECT_EQ(v[0], 0);     // min covers all 3000
  EXPECT_EQ(v[1], 3048);  // max
  EXPECT_EQ(v[4], 3000);  // counter
  EXPECT_EQ(v[5], 1000 + 1024);  // pct50 of the 2049 kept samples
}

TEST(Reservoirs, HistogramBuckets) {
  const std::vector<double> bounds = {0, 10, 100};
  Value first = WithSuffix("").Statf(-5);
  first.buckets = &bounds;
  auto h = make(first);
  for (double n : {0.0, 9.99, 10.0, 1000.0}) h->merge(WithSuffix("").Statf(n));
  // Lower bounds are inclusive: 0 and 9.99 fall in the first bucket, 10 in the second, 1000 in the
  // open last one. The sum 1019.99 and count 4 follow the buckets, and the initial -5 is in
  // neither.
  EXPECT_EQ(nums(h->values()), (std::vector<double>{2, 1, 1, 1019.99, 4}));
  EXPECT_TRUE(h->values().empty());
  // NaN and values below the first bound are not counted; every bucket edge lands right.
  const std::vector<double> many = {1, 2, 3, 4, 5, 6, 7};
  histogram wide("", HistogramType, many);
  for (double n : {std::nan(""), 0.5, 1.0, 1.5, 2.0, 3.0, 6.99, 7.0, 70.0}) wide.merge(WithSuffix("").Statf(n));
  auto got = nums(wide.values());
  ASSERT_EQ(got.size(), 9u);
  EXPECT_NEAR(got[7], 91.49, 1e-9);
  // The sum was compared with a tolerance above because it is a floating-point total; clearing it
  // lets the other fields be compared exactly.
  got[7] = 0;
  EXPECT_EQ(got, (std::vector<double>{2, 1, 1, 0, 0, 1, 2, 0, 7}));
}

// Every estimate's rank range in the exact sorted data overlaps (q +- eps) x n.
void expectWithinRankError(const std::vector<double>& sorted, double q, double eps, double est) {
  const double n = static_cast<double>(sorted.size());
  // lo counts samples below the estimate and hi those at or below it, so repeated values span a
  // range of ranks. For n = 1000000, q = 0.5 and eps = 0.01, lo may be at most 510000 and hi at
  // least 490000.
  const auto lo = static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), est) - sorted.begin());
  const auto hi = static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), est) - sorted.begin());
  EXPECT_LE(lo, (q + eps) * n) << "q=" << q << " est=" << est;
  EXPECT_GE(hi, (q - eps) * n) << "q=" << q << " est=" << est;
}

TEST(Reservoirs, CkmsSummaryQuantilesWithinTheirErrorOverAMillionValues) {
  timerOption opt = defaultTimerOps();
  opt.compatTimer = false;
  opt.useCKMS = true;
  opt.objectives = defaultObjectives();
  opt.maxAge = DefMaxAge;
  opt.ageBuckets = DefAgeBuckets;
  opt.bufCap = DefBufCap;
  Value first = WithSuffix("").Observef(0);
  first.timerOpts = &opt;
  auto r = make(first);
  std::mt19937_64 rng(20261227);
  std::lognormal_distribution<double> dist(3.0, 1.2);
  // Starts with the 0 that the reservoir was built from, so the exact data and the reported count
  // both reach 1000000 after 999999 merges.
  std::vector<double> all = {0};
  all.reserve(1000000);
  for (int i = 1; i < 1000000; ++i) {
    const double v = dist(rng);
    all.push_back(v);
    r->merge(WithSuffix("").Observef(v));
  }
  const auto report = nums(r->values());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(report.size(), 10u);
  EXPECT_EQ(report[0], all.front());
  EXPECT_EQ(report[1], all.back());
  EXPECT_EQ(report[4], 1000000);
  const double qs[] = {0.5, 0.9, 0.95, 0.99, 0.999};
  for (int i = 0; i < 5; ++i) expectWithinRankError(all, qs[i], 0.01, report[5 + i]);
  EXPECT_TRUE(r->values().empty());
}

TEST(Reservoirs, CkmsStreamTightTargets) {
  ckmsStream s({{0.5, 0.001}, {0.99, 0.0001}});
  // An empty stream has no quantile to give and answers NaN.
  EXPECT_TRUE(std::isnan(s.Query(0.5)));
  std::mt19937 rng(7);
  std::vector<double> all;
  for (int i = 0; i < 200000; ++i) {
    all.push_back(std::uniform_real_distribution<double>(0, 1)(rng));
    s.Insert(all.back());
  }
  std::sort(all.begin(), all.end());
  expectWithinRankError(all, 0.5, 0.001, s.Query(0.5));
  expectWithinRankError(all, 0.99, 0.0001, s.Query(0.99));
  EXPECT_LT(s.Samples(), all.size() / 10);  // it summarises, not stores
}

TEST(Reservoirs, CkmsOptionsThatCannotReportAreRefused) {
  timerOption opt = defaultTimerOps();
  opt.useCKMS = true;
  // A single objective cannot serve the five percentiles a timer reports. Each later case repairs
  // the previous setting and breaks another one.
  opt.objectives = {{0.5, 0.01}};
  opt.maxAge = DefMaxAge;
  opt.ageBuckets = 5;
  Value v = WithSuffix("").Observe(1);
  v.timerOpts = &opt;
  EXPECT_FALSE(newReservoir(v).ok());
  opt.objectives = defaultObjectives();
  opt.ageBuckets = 0;
  EXPECT_FALSE(newReservoir(v).ok());
  opt.ageBuckets = 5;
  // Four duration units shared by five age buckets leave less than one unit for each.
  opt.maxAge = base::Duration(4);
  EXPECT_FALSE(newReservoir(v).ok());
}

// Sixteen threads emit into one reservoir of each kind while the packing thread reports.
TEST(Reservoirs, SixteenThreadsMergeWhileReportsRun) {
  timerOption ckmsOpt = defaultTimerOps();
  ckmsOpt.compatTimer = false;
  ckmsOpt.useCKMS = true;
  ckmsOpt.objectives = defaultObjectives();
  ckmsOpt.maxAge = DefMaxAge;
  ckmsOpt.ageBuckets = DefAgeBuckets;
  ckmsOpt.bufCap = 64;
  timerOption sumOpt = defaultTimerOps();
  sumOpt.compatTimer = false;
  const std::vector<double> bounds = {0, 10};
  // The timer, CKMS and histogram reservoirs each start with one observation of 0, which explains
  // the + 1 in their expected counts; the counter's initial 0 adds nothing.
  Value t = WithSuffix("").Observe(0);
  t.timerOpts = &sumOpt;
  Value k = WithSuffix("").Observe(0);
  k.timerOpts = &ckmsOpt;
  Value h = WithSuffix("").Stat(0);
  h.buckets = &bounds;
  std::vector<std::unique_ptr<reservoir>> rs;
  rs.push_back(make(counter(0)));
  rs.push_back(make(WithSuffix("").Storef(0)));
  rs.push_back(make(t));
  rs.push_back(make(k));
  rs.push_back(make(h));
  constexpr int threads = 16, per = 2000;
  std::atomic<bool> done{false};
  // Plain doubles suffice: only the reporter thread writes them, and the main thread reads them
  // after joining it.
  double counted = 0, timerCount = 0, ckmsCount = 0, histCount = 0;
  std::thread reporter([&] {
    auto drain = [&] {
      // Assigned, not added, because each counter read is already the full total. The other kinds
      // start afresh after a read, so their counts are summed over the windows.
      counted = nums(rs[0]->values())[0];
      rs[1]->values();
      auto tv = nums(rs[2]->values());
      if (!tv.empty()) timerCount += tv[4];
      auto kv = nums(rs[3]->values());
      if (!kv.empty()) ckmsCount += kv[4];
      auto hv = nums(rs[4]->values());
      if (!hv.empty()) histCount += hv.back();
    };
    while (!done.load()) drain();
    // A last pass is needed for merges that arrived after the final loop pass; done is set only
    // once all emitters have ended.
    drain();
  });
  std::vector<std::thread> emitters;
  for (int i = 0; i < threads; ++i) {
    // i is captured by value because the loop variable changes while the thread runs; the shared
    // reservoirs and options are taken by reference and outlive the joins.
    emitters.emplace_back([&, i] {
      Value hv = WithSuffix("").Stat(i);
      hv.buckets = &bounds;
      Value tv = WithSuffix("").Observe(i);
      tv.timerOpts = &sumOpt;
      Value kv = WithSuffix("").Observe(i);
      kv.timerOpts = &ckmsOpt;
      for (int n = 0; n < per; ++n) {
        rs[0]->merge(counter(1));
        rs[1]->merge(WithSuffix("").Storef(n));
        rs[2]->merge(tv);
        rs[3]->merge(kv);
        rs[4]->merge(hv);
      }
    });
  }
  for (auto& e : emitters) e.join();
  done = true;
  reporter.join();
  // 16 x 2000 = 32000 merges must all be seen, neither lost nor counted twice between windows.
  EXPECT_EQ(counted, threads * per);
  EXPECT_EQ(timerCount, threads * per + 1);
  EXPECT_EQ(ckmsCount, threads * per + 1);
  EXPECT_EQ(histCount, threads * per + 1);
}

}  // namespace
}  // namespace metrics_core
