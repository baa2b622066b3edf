#include "lib/metrics_core/fields.h"

#include <gtest/gtest.h>

#include <limits>

namespace metrics_core {
namespace {

std::vector<std::string> names(const std::vector<metrics_codec::Field>& f) {
  std::vector<std::string> out;
  for (const auto& x : f) out.push_back(x.Name);
  return out;
}

fields make(std::vector<Field> f) {
  fields fs;
  fs.fields_ = std::move(f);
  return fs;
}

TEST(MetricFields, TimerExpansionWithAndWithoutSuffixAndFilter) {
  auto fs = make({{"lat", TimerType, {}, {}}});
  ASSERT_FALSE(fs.expandFields(true, 1024, nullptr));
  EXPECT_EQ(names(fs.allCodecFields),
            (std::vector<std::string>{"lat.min", "lat.max", "lat.avg", "lat.sum", "lat.counter",
                                      "lat.pct50", "lat.pct90", "lat.pct95", "lat.pct99", "lat.pct999"}));
  auto bare = make({{"lat", TimerType, {}, {}}});
  ASSERT_FALSE(bare.expandFields(false, 1024, nullptr));
  EXPECT_EQ(names(bare.allCodecFields)[0], "min");

  const std::vector<std::string> allow = {"avg", "max"};
  timerFilter filter = [&](std::string_view s) { return s == allow[0] || s == allow[1]; };
  auto filtered = make({{"lat", TimerType, {}, {}}, {"c", CounterType, {}, {}}});
  ASSERT_FALSE(filtered.expandFields(false, 1024, filter));
  EXPECT_EQ(names(filtered.allCodecFields), (std::vector<std::string>{"max", "avg", "c"}));
  EXPECT_EQ(filtered.indexOf("lat", TimerType), 0);
  EXPECT_EQ(filtered.indexOfActualField("lat", TimerType), 0);
  EXPECT_EQ(filtered.indexOfActualField("c", CounterType), 2);
  EXPECT_FALSE(filtered.contains("lat", CounterType));
  EXPECT_EQ(filtered.String(), "[(lat,timer), (c,counter)]");
}

TEST(MetricFields, HistogramBoundsAndNames) {
  const double inf = std::numeric_limits<double>::infinity();
  auto fs = make({{"h", HistogramType, std::vector<double>{1, 2.5, inf}, {}}});
  ASSERT_FALSE(fs.expandFields(true, 1024, nullptr));
  EXPECT_EQ(names(fs.allCodecFields),
            (std::vector<std::string>{"hist:h:b-1", "hist:h:b-2.5", "hist:h:sum", "hist:h:count"}));
  EXPECT_EQ(fs.fields_[0].getBucket(), (std::vector<double>{1, 2.5}));
  EXPECT_EQ(names(fs.getHistogramFields("h")).size(), 4u);

  auto small = make({{"h", HistogramType, std::vector<double>{1e-07, 0.25}, {}}});
  ASSERT_FALSE(small.expandFields(false, 1024, nullptr));
  EXPECT_EQ(names(small.allCodecFields)[0], "hist:b-0.0000001");

  struct Bad {
    std::optional<std::vector<double>> b;
    std::string err;
  } bad[] = {
      {std::nullopt, "nil buckets, please check the configuration"},
      {std::vector<double>{}, "buckets needs a positive count"},
      {std::vector<double>{1, 1}, "histogram buckets must be in increasing order: 1.000000 >= 1.000000"},
      {std::vector<double>(101, 0), "too many buckets: 101, exceeded limit 100"},
  };
  for (const auto& c : bad) {
    auto f = make({{"h", HistogramType, c.b, {}}});
    base::Error err = f.expandFields(true, 1024, nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.err);
  }
}

TEST(MetricFields, MeterInsertsItsRateFieldAndCountsThree) {
  auto fs = make({{"m", MeterType, {}, {}}, {"s", StoreType, {}, {}}});
  ASSERT_FALSE(fs.expandFields(true, 1024, nullptr));
  EXPECT_EQ(names(fs.allCodecFields), (std::vector<std::string>{"m", "m.rate", "s"}));
  EXPECT_EQ(fs.indexOf("m", CounterType), 0);
  EXPECT_EQ(fs.indexOf("m.rate", RateCounterType), 1);
  EXPECT_EQ(fs.indexOfActualField("s", StoreType), 2);

  auto limited = make({{"m", MeterType, {}, {}}, {"s", StoreType, {}, {}}});
  base::Error err = limited.expandFields(true, 3, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "over 3 fields: 4");
}

TEST(MetricFields, DeltaNamesAndRefusedDeclarations) {
  auto fs = make({{"d", DeltaCounterType, {}, {}}});
  ASSERT_FALSE(fs.expandFields(true, 1024, nullptr));
  EXPECT_EQ(names(fs.getDeltaFields("d", true)), (std::vector<std::string>{"d.delta", "d.rate", "d.counter"}));
  EXPECT_EQ(names(fs.getDeltaFields("x", false)), (std::vector<std::string>{"delta", "rate", "counter"}));

  auto dup = make({{"a", CounterType, {}, {}}, {"a", StoreType, {}, {}}});
  EXPECT_EQ(dup.expandFields(true, 1024, nullptr).Message(), "cannot have two fields with the same name: \"a\"");
  auto badName = make({{"a b", CounterType, {}, {}}});
  EXPECT_EQ(badName.expandFields(true, 1024, nullptr).Message(),
            "Invalid Field name: a b, accepted chars: a-zA-Z0-9._-");
}

}  // namespace
}  // namespace metrics_core
