#include "lib/base/zone_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace base::time_internal {
namespace {

// A made-up zone with transitions at odd seconds (one a second after a quarter hour starts,
// one a second before it ends, one in its middle), and a second zone that differs from it.
const std::vector<int64_t> kTransitions = {1000 * 900 + 1, 1010 * 900 + 899, 1020 * 900 + 450,
                                           1030 * 900};

void fakeZone(int64_t t, std::string* name, int* offset) {
  int n = 0;
  for (int64_t at : kTransitions) n += t >= at ? 1 : 0;
  *name = n % 2 ? "SUM" : "WIN";
  *offset = 3600 * (n % 2) + 60 * n;
}

void otherZone(int64_t t, std::string* name, int* offset) {
  *name = "OTH";
  *offset = t >= 1000 * 900 ? -7200 : -3600;
}

// The memo's answers are the look-up's own, around each transition, for times in any order.
TEST(ZoneCache, AnswersAsTheLookupAroundTransitions) {
  std::mt19937_64 rng(36);
  std::vector<int64_t> times;
  for (int64_t at : kTransitions) {
    for (int64_t d = -1000; d <= 1000; ++d) times.push_back(at + d);
  }
  for (int i = 0; i < 20000; ++i) times.push_back(995 * 900 + static_cast<int64_t>(rng() % (40 * 900)));
  std::shuffle(times.begin(), times.end(), rng);
  for (int64_t t : times) {
    std::string want, got;
    int wantOff = 0, gotOff = 0;
    fakeZone(t, &want, &wantOff);
    CachedZoneLookup(&fakeZone, "a", t, &got, &gotOff);
    ASSERT_EQ(got, want) << t;
    ASSERT_EQ(gotOff, wantOff) << t;
  }
}

// Another zone (a changed TZ) or another look-up never gets what was kept for the first.
TEST(ZoneCache, KeepsZonesAndLookupsApart) {
  const char* zoneA = "a";
  const char* zoneB = "b";
  std::string name;
  int offset = 0;
  CachedZoneLookup(&fakeZone, zoneA, 1005 * 900, &name, &offset);
  EXPECT_EQ(name, "SUM");
  CachedZoneLookup(&otherZone, zoneA, 1005 * 900, &name, &offset);
  EXPECT_EQ(name, "OTH");
  EXPECT_EQ(offset, -7200);
  int calls = 0;
  static int* counter = nullptr;
  counter = &calls;
  auto counted = [](int64_t t, std::string* n, int* o) {
    ++*counter;
    fakeZone(t, n, o);
  };
  CachedZoneLookup(counted, zoneB, 1005 * 900 + 10, &name, &offset);
  const int first = calls;
  EXPECT_GT(first, 0);
  CachedZoneLookup(counted, zoneB, 1005 * 900 + 20, &name, &offset);
  EXPECT_EQ(calls, first) << "a second time in the same quarter hour asks the look-up again";
  CachedZoneLookup(counted, zoneA, 1005 * 900 + 20, &name, &offset);
  EXPECT_GT(calls, first) << "another zone answered from the memo";
}

// Times far from the epoch, where a quarter hour's end would overflow, are looked up directly.
TEST(ZoneCache, ExtremeTimes) {
  for (int64_t t : {INT64_MIN, INT64_MIN + 1, INT64_MAX - 1, INT64_MAX}) {
    std::string name;
    int offset = 0;
    CachedZoneLookup(&otherZone, "a", t, &name, &offset);
    EXPECT_EQ(name, "OTH");
    EXPECT_EQ(offset, t >= 0 ? -7200 : -3600);
  }
}

}  // namespace
}  // namespace base::time_internal
